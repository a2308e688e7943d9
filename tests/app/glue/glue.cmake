# Tests of the engine glue: the recording function table rows and the real engine rows.
vorlan_test(app_glue_binding SOURCES ${CMAKE_CURRENT_LIST_DIR}/BindingTest.cpp DEPS app_glue)
vorlan_test(app_glue_routing SOURCES ${CMAKE_CURRENT_LIST_DIR}/RoutingTest.cpp DEPS app_glue TSAN)
vorlan_test(app_glue_controls SOURCES ${CMAKE_CURRENT_LIST_DIR}/ControlsTest.cpp DEPS app_glue)
vorlan_test(app_glue_real_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealEngineTest.cpp DEPS app_glue TIMEOUT 120)
vorlan_test(app_glue_library_wrapper SOURCES ${CMAKE_CURRENT_LIST_DIR}/LibraryWrapperTest.cpp DEPS app_glue)
vorlan_test(app_glue_tls_errors SOURCES ${CMAKE_CURRENT_LIST_DIR}/TLSErrorsTest.cpp DEPS app_glue)
vorlan_test(app_glue_generic_phone SOURCES ${CMAKE_CURRENT_LIST_DIR}/GenericPhoneTest.cpp DEPS app_glue TIMEOUT 120)
vorlan_test(app_glue_narvio SOURCES ${CMAKE_CURRENT_LIST_DIR}/NarvioTest.cpp DEPS app_glue)
