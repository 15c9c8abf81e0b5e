# qn_add_plugin: the one call that makes a plug-in library.
#
#   qn_add_plugin(<target>
#     FILE <stem>                       library file name without extension (default: <target>)
#     [EXTENSION <.ext>]                default: the platform's shared-library suffix
#     GENERATION 3 REVISION <30000|30200>
#       [TOOLCHAIN_TEXT "<fmt>" TOOLCHAIN_VERSION <n>]   what getSdkInformation reports;
#                                                         default: the compiler that builds it
#       [REGISTRATION <file.xml>]       registration text, copied and installed beside the library
#     | GENERATION 2 VERSION <2230|2240>
#     [CHECKS]                          build the framework with its invariant checks
#     SOURCES <files...>)
#
# The plug-in lands in the build tree at the mirror of its source folder, links its
# framework variant statically and exports nothing but the generation's entry points.

set(QN_PLUGIN_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(QN_MODULES_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/../modules ABSOLUTE)
set_property(GLOBAL PROPERTY QN_PLUGINS "")
# Where the shipped plug-ins install under the prefix (and lie in the archives).
set(QN_INSTALL_MODULES_DIR modules)

function(qn_add_plugin target)
  cmake_parse_arguments(PARSE_ARGV 1 P "CHECKS"
    "FILE;EXTENSION;GENERATION;REVISION;VERSION;TOOLCHAIN_TEXT;TOOLCHAIN_VERSION;REGISTRATION"
    "SOURCES")
  if(NOT P_FILE)
    set(P_FILE ${target})
  endif()
  if(NOT P_SOURCES)
    message(FATAL_ERROR "qn_add_plugin(${target}): SOURCES missing")
  endif()
  set(suffix "")
  if(P_CHECKS)
    set(suffix "_checked")
  endif()

  add_library(${target} MODULE ${P_SOURCES})
  set_target_properties(${target} PROPERTIES QN_GENERATION ${P_GENERATION})

  if(P_GENERATION STREQUAL "3")
    if(NOT P_REVISION MATCHES "^(30000|30200)$")
      message(FATAL_ERROR "qn_add_plugin(${target}): REVISION must be 30000 or 30200")
    endif()
    set(framework qn_sdk3_${P_REVISION}${suffix})
    set(exports MP_GetFactory)
    # The toolchain identity is a property of the library, not of the framework build.
    set(toolchain_src ${CMAKE_CURRENT_BINARY_DIR}/${target}_toolchain.cpp)
    if(P_TOOLCHAIN_TEXT)
      set(QN_TOOLCHAIN_INIT "\"${P_TOOLCHAIN_TEXT}\", ${P_TOOLCHAIN_VERSION}")
    else()
      set(QN_TOOLCHAIN_INIT "QN_MP_BUILDING_TOOLCHAIN")
    endif()
    configure_file(${QN_PLUGIN_CMAKE_DIR}/toolchain.cpp.in ${toolchain_src} @ONLY)
    target_sources(${target} PRIVATE ${toolchain_src})
    if(P_REGISTRATION)
      get_filename_component(xml_name ${P_REGISTRATION} NAME)
      configure_file(${P_REGISTRATION} ${CMAKE_CURRENT_BINARY_DIR}/${xml_name} COPYONLY)
      set_target_properties(${target} PROPERTIES
        QN_REGISTRATION_FILE ${CMAKE_CURRENT_BINARY_DIR}/${xml_name})
    endif()
  elseif(P_GENERATION STREQUAL "2")
    if(NOT P_VERSION MATCHES "^(2230|2240)$")
      message(FATAL_ERROR "qn_add_plugin(${target}): VERSION must be 2230 or 2240")
    endif()
    set(framework qn_sdk2_${P_VERSION}${suffix})
    set(exports getModuleProperties makeModule)
  else()
    message(FATAL_ERROR "qn_add_plugin(${target}): GENERATION must be 2 or 3")
  endif()

  target_link_libraries(${target} PRIVATE ${framework})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME ${P_FILE}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(P_EXTENSION)
    set_target_properties(${target} PROPERTIES SUFFIX ${P_EXTENSION})
  endif()

  # The module's record (host/module_record.h): what the tools know of it, beside the
  # library as beside its source. The host application reads none, so only the Linux
  # archive carries it.
  set(record ${CMAKE_CURRENT_SOURCE_DIR}/${P_FILE}.toml)
  if(EXISTS ${record})
    configure_file(${record} ${CMAKE_CURRENT_BINARY_DIR}/${P_FILE}.toml COPYONLY)
    set_target_properties(${target} PROPERTIES QN_RECORD_FILE ${CMAKE_CURRENT_BINARY_DIR}/${P_FILE}.toml)
  else()
    set(record "")
  endif()

  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # The module-definition file is the one place the exports are named: plain names, no
    # stdcall decoration, nothing else (the sources mark nothing for export on Windows).
    # The stdcall fix-up lets the plain name MP_GetFactory resolve to _MP_GetFactory@4.
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
    string(REPLACE ";" "\n  " def_lines "${exports}")
    file(WRITE ${def} "EXPORTS\n  ${def_lines}\n")
    target_sources(${target} PRIVATE ${def})
    target_link_options(${target} PRIVATE -Wl,--enable-stdcall-fixup)
  else()
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    string(REPLACE ";" "; " map_lines "${exports}")
    file(WRITE ${map} "{\n  global: ${map_lines};\n  local: *;\n};\n")
    target_link_options(${target} PRIVATE -Wl,--version-script=${map})
    if(NOT QN_SANITIZE AND NOT QN_FUZZ)  # the sanitizer runtime comes with the executable
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()

  # Shipped plug-ins (not the tests' own) install into a folder named after their source
  # folder: the two libraries called Module need folders of their own.
  string(FIND "${CMAKE_CURRENT_SOURCE_DIR}/" "${QN_MODULES_SOURCE_DIR}/" in_modules)
  if(in_modules EQUAL 0)
    get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(destination ${QN_INSTALL_MODULES_DIR}/${folder})
    install(TARGETS ${target} LIBRARY DESTINATION ${destination} RUNTIME DESTINATION ${destination})
    if(P_REGISTRATION)
      install(FILES ${P_REGISTRATION} DESTINATION ${destination})
    endif()
    if(record AND NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
      install(FILES ${record} DESTINATION modules/${folder})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY QN_PLUGINS ${target})

  if(QN_BUILD_TESTS AND CMAKE_SYSTEM_NAME STREQUAL "Windows")
    # Read from the file's headers on the build machine; no Wine needed.
    add_test(NAME plugin_file.${target}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/plugin_files/check_dll.sh
              $<TARGET_FILE:${target}> ${exports})
  elseif(QN_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
    # A generation-3 plug-in's registration text is checked against the library as well.
    set(registration_check "")
    if(P_REGISTRATION)
      set(registration_check --registration ${CMAKE_CURRENT_BINARY_DIR}/${xml_name}
                             --checker $<TARGET_FILE:qn_regcheck>)
    endif()
    add_test(NAME plugin_file.${target}
      COMMAND bash ${PROJECT_SOURCE_DIR}/tests/plugin_files/check_plugin.sh
              ${registration_check} $<TARGET_FILE:${target}> ${exports})
    if(QN_SANITIZE)
      set_tests_properties(plugin_file.${target} PROPERTIES ENVIRONMENT "QN_ALLOW_SANITIZER_RUNTIME=1")
    endif()
  endif()
endfunction()

# The shipped plug-ins as qn_use_plugins takes them (the step sequencer's programs know it
# by its file stem), one a line: scripts/new-module adds each new module before the ")".
# ctest runs qnhost validate --strict on every one (tests/qnhost/CMakeLists.txt).
set(QN_SHIPPED_PLUGINS
  waveshaper
  step_sequencer=STEPPER
  ladder_filter
  trig_shaper
  product_shaper
  peak_follower
  stereo_balance
  pitch_shifter
  quantizer
)

# qn_plugin_entry(<plug-in target>[=<STEM>] <plugin var> <stem var>): the two parts of an
# entry; STEM defaults to the target name in capitals.
function(qn_plugin_entry entry plugin_var stem_var)
  if(entry MATCHES "^([^=]+)=(.+)$")
    set(${plugin_var} ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(${stem_var} ${CMAKE_MATCH_2} PARENT_SCOPE)
  else()
    set(${plugin_var} ${entry} PARENT_SCOPE)
    string(TOUPPER ${entry} stem)
    set(${stem_var} ${stem} PARENT_SCOPE)
  endif()
endfunction()

# qn_use_plugins(<target> <plug-in target>[=<STEM>]...): the program gets QN_<STEM>_PATH,
# the plug-in's file (STEM defaults to the plug-in's target name in capitals), and is
# built after the plug-ins.
function(qn_use_plugins target)
  foreach(entry IN LISTS ARGN)
    qn_plugin_entry(${entry} plugin stem)
    target_compile_definitions(${target} PRIVATE QN_${stem}_PATH="$<TARGET_FILE:${plugin}>")
    add_dependencies(${target} ${plugin})
  endforeach()
endfunction()
