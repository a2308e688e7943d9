# Thread, lock, FIFO and logging primitives of sip_base.
vorlan_test(sip_thread_if SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThreadIf_test.cpp DEPS sip_base TSAN TIMEOUT 60)
vorlan_test(sip_fifo SOURCES ${CMAKE_CURRENT_LIST_DIR}/Fifo_test.cpp DEPS sip_base TSAN TIMEOUT 60)
vorlan_test(sip_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/Log_test.cpp DEPS sip_base TSAN TIMEOUT 60)
