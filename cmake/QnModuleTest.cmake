# qn_add_module_test: the one call that makes a module's test program.
#
#   qn_add_module_test(<name>
#     GENERATION <3|2>                  which test support to link (tests/gen<N>/)
#     PLUGINS <target>[=<STEM>]...      plug-ins under test; STEM defaults to the target
#                                       name in capitals
#     [ISA_PATHS]                       the plug-ins have routines per instruction set
#                                       (modules/common/qn_isa.h): every case runs once more
#                                       on each path, QN_ISA=sse2|avx2|avx512, as
#                                       isa-<path>.<case>
#     SOURCES <files...>)
#
# For every plug-in the program gets QN_<STEM>_PATH, the plug-in file, and for a
# generation-3 plug-in with a registration text QN_<STEM>_XML_PATH, that text as copied
# beside the library. The program is built after the plug-ins and its GoogleTest cases
# become ctest tests (prefixed "gen3." for generation 3, as the framework tests are).
#
# Only $<TARGET_FILE:...> and target properties name files, so the call works the same in
# a cross build, where ctest runs the program through CMAKE_CROSSCOMPILING_EMULATOR.

function(qn_add_module_test name)
  cmake_parse_arguments(PARSE_ARGV 1 T "ISA_PATHS" "GENERATION" "PLUGINS;SOURCES")
  if(NOT T_GENERATION MATCHES "^(2|3)$")
    message(FATAL_ERROR "qn_add_module_test(${name}): GENERATION must be 2 or 3")
  endif()
  if(NOT T_SOURCES OR NOT T_PLUGINS)
    message(FATAL_ERROR "qn_add_module_test(${name}): SOURCES and PLUGINS are needed")
  endif()
  if(NOT TARGET qn_test_support_gen${T_GENERATION})
    message(FATAL_ERROR "qn_add_module_test(${name}): call it from tests/gen${T_GENERATION}/")
  endif()

  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qn_test_support_gen${T_GENERATION})
  qn_use_plugins(${name} ${T_PLUGINS})
  foreach(entry IN LISTS T_PLUGINS)
    qn_plugin_entry(${entry} plugin stem)
    set(xml "$<TARGET_PROPERTY:${plugin},QN_REGISTRATION_FILE>")
    target_compile_definitions(${name} PRIVATE $<$<BOOL:${xml}>:QN_${stem}_XML_PATH="${xml}">)
  endforeach()

  set(prefix "")
  if(T_GENERATION STREQUAL "3")
    set(prefix "gen3.")
  endif()
  gtest_discover_tests(${name} TEST_PREFIX "${prefix}" DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS module_test)
  # A path the processor lacks falls back to the widest it has (and says so): the cases
  # still hold there.
  if(T_ISA_PATHS)
    foreach(path sse2 avx2 avx512)
      gtest_discover_tests(${name} TEST_PREFIX "${prefix}isa-${path}." DISCOVERY_TIMEOUT 60
                           PROPERTIES LABELS module_test ENVIRONMENT QN_ISA=${path})
    endforeach()
  endif()
endfunction()
