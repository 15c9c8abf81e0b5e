# The comparison suite's bare loops and Faust peers as one set of objects, for the suite itself and
# for qnhost bench, with the lookup by reference name and pin values (references.h). Included by
# both; the first include defines it. Without the Faust compiler it holds the bare loops
# alone and says so (references.h: peersBuilt).
include_guard(GLOBAL)
set(_qn_ref_dir ${CMAKE_CURRENT_LIST_DIR})
find_program(QN_FAUST faust)

add_library(qn_reference_loops OBJECT ${_qn_ref_dir}/bare_gen3.cpp ${_qn_ref_dir}/bare_gen2.cpp
                                      ${_qn_ref_dir}/bare_product.cpp ${_qn_ref_dir}/references.cpp)
target_include_directories(qn_reference_loops PUBLIC ${_qn_ref_dir}
                                              PRIVATE ${PROJECT_SOURCE_DIR}/modules/product_shaper
                                                      ${PROJECT_SOURCE_DIR}/modules/quantizer
                                                      ${PROJECT_SOURCE_DIR}/modules/stereo_balance)
target_link_libraries(qn_reference_loops PUBLIC qn_sdk3_30000_checked qn_host)
# The product shaper's curves with the module's own options.
set_source_files_properties(${_qn_ref_dir}/bare_product.cpp PROPERTIES COMPILE_OPTIONS
  "-fno-math-errno;-fno-trapping-math")

if(QN_FAUST)
  # The peers are generated from the Faust libraries of the installed faust package
  # (peers/*.dsp), so they are always what that Faust makes of its own library code.
  set(_qn_peer_dir ${CMAKE_CURRENT_BINARY_DIR}/peers)
  set(_qn_peer_headers "")
  foreach(peer moog_vcf moog_vcf_audio amp_follower_ar transpose)
    set(dsp ${_qn_ref_dir}/peers/${peer}.dsp)
    set(header ${_qn_peer_dir}/peer_${peer}.h)
    add_custom_command(OUTPUT ${header}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_qn_peer_dir}
      COMMAND ${QN_FAUST} -a ${_qn_ref_dir}/peers/peer_arch.cpp -cn Peer_${peer}
              -o ${header} ${dsp}
      DEPENDS ${dsp} ${_qn_ref_dir}/peers/peer_arch.cpp
      COMMENT "Faust peer ${peer}"
      VERBATIM)
    list(APPEND _qn_peer_headers ${header})
  endforeach()
  target_sources(qn_reference_loops PRIVATE ${_qn_ref_dir}/peers.cpp ${_qn_peer_headers})
  # Generated code: its warnings are Faust's, not ours.
  target_include_directories(qn_reference_loops SYSTEM PRIVATE ${_qn_peer_dir} ${_qn_ref_dir}/peers)
  target_compile_definitions(qn_reference_loops PRIVATE QN_COMPARE_PEERS=1)
else()
  message(STATUS "faust not found: the reference loops are built without their Faust peers "
                 "(apt-get install faust for them)")
  target_compile_definitions(qn_reference_loops PRIVATE QN_COMPARE_PEERS=0)
endif()
