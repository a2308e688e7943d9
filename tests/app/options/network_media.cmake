# Tests of the MSRP, IAX, RTP, network, STUN and diagnostic options on the recording
# function table.
vorlan_test(app_options_network_media
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MSRPIAXOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/RTPOptionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/NetworkOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/STUNOptionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/DiagnosticOptionsTest.cpp
  DEPS app_accounts app_options app_phone)
# The same groups on the real engine, with coturn as the STUN server.
vorlan_test(app_options_real_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsRealEngineTest.cpp
  DEPS app_options app_phone TIMEOUT 180)
