# Tests of the options root (the top level of Config.xml, the account lookups) and of the
# popup options.
vorlan_test(app_options_root
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/OptionsRootTest.cpp ${CMAKE_CURRENT_LIST_DIR}/PopupOptionsTest.cpp
  DEPS app_options_root app_phone)
# The provisioning options (the section "provision" and their API class).
vorlan_test(app_options_provision SOURCES ${CMAKE_CURRENT_LIST_DIR}/ProvisionOptionsTest.cpp DEPS app_options app_phone)
