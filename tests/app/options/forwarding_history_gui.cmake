# Tests of the forwarding and auto-answer, history, GUI and HID option groups: Config.xml
# section rows and their API classes.
vorlan_test(app_options_groups
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HistoryOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ForwardingOptionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GUIOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HIDOptionsTest.cpp
  DEPS app_options app_phone)
