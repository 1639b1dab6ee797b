# The verification's benchmarks (built with the test suite, whose fake driver the window's
# uses): the matcher's and the report's memory over a long sweep (velorin_verify_bench), and
# the Verify window's refresh as a sweep grows (velorin_verify_window_bench, offscreen).
add_executable(velorin_verify_bench ${CMAKE_CURRENT_LIST_DIR}/VerifyBench.cpp)
target_link_libraries(velorin_verify_bench PRIVATE velorin_verify)

add_executable(velorin_verify_window_bench ${CMAKE_CURRENT_LIST_DIR}/VerifyWindowBench.cpp)
target_link_libraries(velorin_verify_window_bench PRIVATE velorin_window velorin_testsupport
  Qt6::Widgets)

# A real verified sweep through a JACK relay, velorin-cli's peak memory measured
# (velorin_verify_sweep_bench, inside scripts/private-shm.sh).
add_executable(velorin_verify_sweep_bench ${CMAKE_CURRENT_LIST_DIR}/VerifySweep.cpp)
target_link_libraries(velorin_verify_sweep_bench PRIVATE velorin_jacktest)

# The matcher's verdicts against ground truth: a sweep with a seeded plan of mixed faults, the
# confusion matrix of true verdicts against given ones (velorin_verify_truth_bench).
add_executable(velorin_verify_truth_bench ${CMAKE_CURRENT_LIST_DIR}/TruthBench.cpp)
target_link_libraries(velorin_verify_truth_bench PRIVATE velorin_verify velorin_faultplan)

# Many verified sweeps at once on one JACK server, each through a relay of its own: where
# their messages went (velorin_concurrent_sweeps_bench, inside scripts/private-shm.sh).
add_executable(velorin_concurrent_sweeps_bench ${CMAKE_CURRENT_LIST_DIR}/ConcurrentSweeps.cpp)
target_link_libraries(velorin_concurrent_sweeps_bench PRIVATE velorin_jacktest)

# The verified sweep's CPU beside a minimal JACK client's that sends and checks the same
# messages (velorin_minimal_sweeper), and the unverified sweep's (velorin_verify_cost_bench,
# inside scripts/private-shm.sh).
add_executable(velorin_minimal_sweeper ${CMAKE_CURRENT_LIST_DIR}/MinimalSweeper.cpp)
target_link_libraries(velorin_minimal_sweeper PRIVATE PkgConfig::JACK)

add_executable(velorin_verify_cost_bench ${CMAKE_CURRENT_LIST_DIR}/VerifyCost.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Processes.h ${CMAKE_CURRENT_LIST_DIR}/Processes.cpp)
target_link_libraries(velorin_verify_cost_bench PRIVATE velorin_jacktest)
target_include_directories(velorin_verify_cost_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR})
add_dependencies(velorin_verify_cost_bench velorin_minimal_sweeper velorin-cli)
