# Tests of the call-control bodies: dtmf-relay, KPML request and response, reginfo,
# dialog-info, watcherinfo and remote call control (one binary, one file per body family).
vorlan_test(sip_call_bodies
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/dtmf_relay_test.cpp ${CMAKE_CURRENT_LIST_DIR}/kpml_bodies_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/reginfo_test.cpp ${CMAKE_CURRENT_LIST_DIR}/dialog_info_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/watcherinfo_test.cpp ${CMAKE_CURRENT_LIST_DIR}/remotecc_test.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/xml_entities_test.cpp
            DEPS sip)
vorlan_fuzz(sip_bodies SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_sip_bodies.cpp DEPS sip
            CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/sip_bodies)
