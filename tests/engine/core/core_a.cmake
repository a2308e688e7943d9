# Result codes and the error map, the object model, the log manager and their entries.
vorlan_test(engine_error_map SOURCES ${CMAKE_CURRENT_LIST_DIR}/error_map_test.cpp DEPS engine_core TIMEOUT 60)
vorlan_test(engine_log_manager SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_manager_test.cpp DEPS engine_core TSAN TIMEOUT 60)
vorlan_test(engine_object_model SOURCES ${CMAKE_CURRENT_LIST_DIR}/object_model_test.cpp DEPS engine_core TSAN TIMEOUT 60)
vorlan_test(engine_security_entries SOURCES ${CMAKE_CURRENT_LIST_DIR}/security_entries_test.cpp DEPS engine_core TIMEOUT 60)
vorlan_test(engine_proxy_regex_entries SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_regex_entries_test.cpp DEPS engine_core TIMEOUT 60)
vorlan_test(engine_fetch_entries
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/fetch_entries_test.cpp
                    ${PROJECT_SOURCE_DIR}/tests/utils/http/test_server.cpp
            DEPS engine_core dep::openssl TIMEOUT 120)
vorlan_test(engine_cert_exchange SOURCES ${CMAKE_CURRENT_LIST_DIR}/cert_exchange_test.cpp DEPS engine_core TSAN TIMEOUT 60)
vorlan_fuzz(cert_exchange SOURCES ${CMAKE_CURRENT_LIST_DIR}/cert_exchange_fuzz.cpp DEPS engine_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus/cert_exchange)
