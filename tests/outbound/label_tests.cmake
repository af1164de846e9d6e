# Run by ctest after the tests of outbound_interop_test have been discovered:
# labels them "interop", so that `ctest -L interop` runs them with the others.
if(outbound_interop_test_TESTS)
  set_tests_properties(${outbound_interop_test_TESTS} PROPERTIES LABELS interop)
endif()
