# Tests of the application framework (one binary per area).
vorlan_test(app_framework_persistence SOURCES PersistenceTest.cpp DocumentSaveTest.cpp DEPS app_framework dep::openssl TIMEOUT 180)
vorlan_test(app_framework_api SOURCES ApiTest.cpp DEPS app_framework)
vorlan_test(app_framework_scheduler SOURCES SchedulerTest.cpp DEPS app_framework TSAN TIMEOUT 120)
vorlan_test(app_framework_text_tools SOURCES TextAndToolsTest.cpp DEPS app_framework dep::openssl)
vorlan_test(app_framework_http SOURCES HttpTransferTest.cpp DEPS app_framework TIMEOUT 120)
vorlan_test(app_framework_service_context SOURCES ServiceContextTest.cpp DEPS app_framework TSAN TIMEOUT 120)
vorlan_test(app_framework_properties SOURCES PropertyTest.cpp DEPS app_framework)
vorlan_fuzz(app_documents SOURCES DocumentsFuzz.cpp DEPS app_framework CORPUS corpus/app_documents)
