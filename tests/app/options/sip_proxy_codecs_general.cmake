# Tests of the SIP, codec, proxy and general option groups: apply tables on the recording
# function table and Config.xml section fixtures.
vorlan_test(app_options SOURCES ${CMAKE_CURRENT_LIST_DIR}/SIPOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CodecsTest.cpp
            ${CMAKE_CURRENT_LIST_DIR}/ProxyOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/GeneralOptionsTest.cpp
            DEPS app_options app_phone)
vorlan_test(app_options_sip_real_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealEngineOptionsTest.cpp DEPS app_options app_phone
            TIMEOUT 120)
