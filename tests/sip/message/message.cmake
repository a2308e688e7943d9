# Tests of URIs, header values, SIP messages and bodies.
vorlan_test(sip_uri SOURCES ${CMAKE_CURRENT_LIST_DIR}/uri_test.cpp DEPS sip)
vorlan_test(sip_headers SOURCES ${CMAKE_CURRENT_LIST_DIR}/headers_test.cpp DEPS sip)
vorlan_test(sip_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/sip_message_test.cpp DEPS sip)
vorlan_test(sip_packed_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/packed_message_test.cpp DEPS sip)
vorlan_test(sip_sdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdp_test.cpp DEPS sip)
vorlan_test(sip_bodies SOURCES ${CMAKE_CURRENT_LIST_DIR}/bodies_test.cpp DEPS sip)
vorlan_fuzz(sip_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sip_message.cpp DEPS sip
            CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sip_message)
vorlan_fuzz(sdp SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sdp.cpp DEPS sip
            CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sdp)
if(TARGET dep::osip2 AND TARGET benchmark::benchmark)
  vorlan_bench(sip_message SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_sip_message.cpp DEPS sip dep::osip2)
endif()
if(NOT VORLAN_PARTIAL_BUILD)
  add_test(NAME sipparse_tool
           COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/sipparse_test.sh $<TARGET_FILE:sipparse>
                   ${CMAKE_CURRENT_LIST_DIR}/corpus/sip_message)
  set_tests_properties(sipparse_tool PROPERTIES TIMEOUT 60)
  vorlan_row_environment(sipparse_tool)
endif()
