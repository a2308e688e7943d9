# Tests of the ZRTP settings: the algorithm entries and lists, the account's ZRTP options,
# their Config.xml element in XML and JSON and their apply on the recording function table.
vorlan_test(app_options_zrtp SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZRTPOptionsTest.cpp DEPS app_options app_phone)
