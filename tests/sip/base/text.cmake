# Tests of the sip_base text and parsing classes (Data, ParseBuffer, DnsUtil, Tuple, FdSet).
vorlan_test(sip_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_test.cpp DEPS sip_base)
vorlan_test(sip_parse_buffer SOURCES ${CMAKE_CURRENT_LIST_DIR}/parse_buffer_test.cpp DEPS sip_base)
vorlan_test(sip_net_util SOURCES ${CMAKE_CURRENT_LIST_DIR}/net_util_test.cpp DEPS sip_base)
vorlan_test(sip_data_stream SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_stream_test.cpp DEPS sip_base)
