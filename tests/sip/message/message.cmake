# Tests of URIs, header values, SIP messages and bodies.
vorlan_test(sip_uri SOURCES ${CMAKE_CURRENT_LIST_DIR}/uri_test.cpp DEPS sip)
vorlan_test(sip_headers SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_test.cpp DEPS sip)
vorlan_test(sip_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/sip_message_test.cpp DEPS sip)
vorlan_test(sip_sdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdp_test.cpp DEPS sip)
