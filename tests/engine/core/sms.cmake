# The SMS over IP events.
vorlan_test(engine_sms_events SOURCES ${CMAKE_CURRENT_LIST_DIR}/sms_events_test.cpp DEPS engine_core TIMEOUT 60)
