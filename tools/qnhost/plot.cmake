# qnhost plot and demo, included from this folder's CMakeLists.txt: pictures through gnuplot
# (a child process at run time), spectra through FFTW3.
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
target_sources(qnhost PRIVATE command_plot.cpp command_demo.cpp demo.cpp plot_views.cpp
                              figure.cpp spectrum.cpp)
target_link_libraries(qnhost PRIVATE PkgConfig::FFTW3)

if(QN_BUILD_TESTS)
  include(GoogleTest)
  add_executable(qnhost_plot_test tests/plot_test.cpp tests/demo_test.cpp tests/figure_test.cpp
                                  tests/run_program.cpp figure.cpp)
  target_include_directories(qnhost_plot_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(qnhost_plot_test PRIVATE GTest::gtest_main)
  target_compile_definitions(qnhost_plot_test PRIVATE
    QNHOST_PATH="$<TARGET_FILE:qnhost>"
    QN_MODULES_DIR="${PROJECT_BINARY_DIR}/modules"
    QN_WAVESHAPER_PATH="$<TARGET_FILE:waveshaper>"
    QN_STEPPER_PATH="$<TARGET_FILE:step_sequencer>"
    QN_LADDER_FILTER_PATH="$<TARGET_FILE:ladder_filter>"
    QN_TRIG_SHAPER_PATH="$<TARGET_FILE:trig_shaper>"
    QN_PRODUCT_SHAPER_PATH="$<TARGET_FILE:product_shaper>"
    QN_PEAK_FOLLOWER_PATH="$<TARGET_FILE:peak_follower>"
    QN_STEREO_BALANCE_PATH="$<TARGET_FILE:stereo_balance>"
    QN_PITCH_SHIFTER_PATH="$<TARGET_FILE:pitch_shifter>"
    QN_QUANTIZER_PATH="$<TARGET_FILE:quantizer>"
    # A plug-in without a picture of its own: the framework tests' probe module.
    QN_OTHER_PLUGIN_PATH="$<TARGET_FILE:gen2_probe_2230>")
  add_dependencies(qnhost_plot_test qnhost waveshaper step_sequencer ladder_filter trig_shaper
                   product_shaper peak_follower stereo_balance pitch_shifter quantizer gen2_probe_2230)
  gtest_discover_tests(qnhost_plot_test TEST_PREFIX qnhost. DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 300)
endif()
