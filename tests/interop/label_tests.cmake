# Run by ctest after the tests of interop_test have been discovered: labels
# them "interop", so that `ctest -L interop` runs them alone.
if(interop_test_TESTS)
  set_tests_properties(${interop_test_TESTS} PROPERTIES LABELS interop)
endif()
