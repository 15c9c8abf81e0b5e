# The archives a user installs (cpack in a build folder): the shipped plug-ins, each in a
# folder named after its source folder, registration texts beside their libraries.
# Windows: a ZIP with a read-me; Linux: a tarball of the libraries.
set(CPACK_PACKAGE_NAME quarnel-modules)
set(CPACK_PACKAGE_VENDOR "Quarnel modules")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
# The plug-ins only (installed without a component); qnhost, its man page and completion
# (component qnhost) are for cmake --install.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_STRIP_FILES OFF)  # the host's strip knows no PE files; the DLLs carry no debug info
  set(QN_VERSION ${PROJECT_VERSION})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/README-windows.txt
                 ${CMAKE_BINARY_DIR}/packaging/README.txt @ONLY NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt DESTINATION .)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
include(CPack)
