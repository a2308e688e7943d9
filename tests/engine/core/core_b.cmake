# Callback table, event queue and events, engine start-up and shutdown, the select wake-up.
vorlan_test(engine_callback_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/callback_table_test.cpp DEPS engine_core TIMEOUT 60)
vorlan_test(engine_event_queue SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_queue_test.cpp DEPS engine_core TSAN TIMEOUT 60)
vorlan_test(engine_events SOURCES ${CMAKE_CURRENT_LIST_DIR}/sip_events_test.cpp DEPS engine_core TIMEOUT 60)
vorlan_test(engine_lifecycle SOURCES ${CMAKE_CURRENT_LIST_DIR}/lifecycle_test.cpp DEPS engine_core TSAN TIMEOUT 60)
vorlan_bench(engine_event_queue SOURCES ${CMAKE_CURRENT_LIST_DIR}/event_queue_bench.cpp DEPS engine_core)
vorlan_test(engine_select_waker SOURCES ${CMAKE_CURRENT_LIST_DIR}/select_waker_test.cpp DEPS engine_core TIMEOUT 60)
