# Tests of the engine glue. Each binary links the whole engine, so the recording-table rows
# share one binary and the real-engine rows another.
vorlan_test(app_glue_recording
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BindingTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RoutingTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ControlsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/LibraryWrapperTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NarvioTest.cpp
  DEPS app_glue TSAN)
vorlan_test(app_glue_real_engine
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealEngineTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CallControlTest.cpp
  DEPS app_glue security_test_support TIMEOUT 180)
# The test phone forks into a network namespace: a binary of its own, so that no engine thread
# of an earlier test (the timer queue's worker holding its lock, say) is copied half-way into
# the child, where it would never run again.
vorlan_test(app_glue_generic_phone SOURCES ${CMAKE_CURRENT_LIST_DIR}/GenericPhoneTest.cpp DEPS app_glue TIMEOUT 180)
vorlan_test(app_glue_tls_errors SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLSErrorsTest.cpp DEPS app_glue)
