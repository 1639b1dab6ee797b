# The benchmark's statistics (Statistics.h): a small library on the standard library only, and
# its per-thread counts from /proc (ThreadCounts.h), built with the test suite too, so their
# unit tests run whether or not VELORIN_BENCH is on.
include_guard(GLOBAL)
add_library(velorin_bench_statistics STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Statistics.h ${CMAKE_CURRENT_LIST_DIR}/Statistics.cpp)
target_include_directories(velorin_bench_statistics PUBLIC ${CMAKE_CURRENT_LIST_DIR})
add_library(velorin_bench_threadcounts STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ThreadCounts.h ${CMAKE_CURRENT_LIST_DIR}/ThreadCounts.cpp)
target_include_directories(velorin_bench_threadcounts PUBLIC ${CMAKE_CURRENT_LIST_DIR})
