# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and
# the replay of their corpus and regression inputs in the test suite
# (tests/reliability/CMakeLists.txt), which builds with any compiler.
#
# For each name: CALLLOG_FUZZ_<name>_SOURCES (the target's sources, which
# define LLVMFuzzerTestOneInput) and CALLLOG_FUZZ_<name>_LIBS. Every target
# runs in the sandbox: one loads the library, two write list files in
# /var/flash, the other two bind sockets under /var/tmp.
set(CALLLOG_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(CALLLOG_FUZZ_TARGETS list_file list_reader records tam_client)
# The stand-in service is built with the tools.
if(TARGET tamd_lib)
  list(APPEND CALLLOG_FUZZ_TARGETS tamd)
endif()

set(CALLLOG_FUZZ_list_file_SOURCES ${CALLLOG_FUZZ_DIR}/list_file_fuzzer.cc)
set(CALLLOG_FUZZ_list_file_LIBS calllog_core calllog_ring_check)

set(CALLLOG_FUZZ_list_reader_SOURCES ${CALLLOG_FUZZ_DIR}/list_reader_fuzzer.cc)
set(CALLLOG_FUZZ_list_reader_LIBS calllog_core calllog_list_tree calllog_ring_check)

set(CALLLOG_FUZZ_records_SOURCES ${CALLLOG_FUZZ_DIR}/records_fuzzer.cc)
set(CALLLOG_FUZZ_records_LIBS calllog calllog_ring_check)

set(CALLLOG_FUZZ_tam_client_SOURCES ${CALLLOG_FUZZ_DIR}/tam_client_fuzzer.cc)
set(CALLLOG_FUZZ_tam_client_LIBS calllog_core Threads::Threads)

set(CALLLOG_FUZZ_tamd_SOURCES ${CALLLOG_FUZZ_DIR}/tamd_fuzzer.cc)
set(CALLLOG_FUZZ_tamd_LIBS tamd_lib Threads::Threads)

# calllog_fuzz_target_setup(<executable> <name>): include paths and libraries.
function(calllog_fuzz_target_setup exe name)
  target_link_libraries(${exe} PRIVATE ${CALLLOG_FUZZ_${name}_LIBS})
  target_include_directories(${exe} PRIVATE ${CALLLOG_FUZZ_DIR} ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
endfunction()
