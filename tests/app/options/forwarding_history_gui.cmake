# Tests of the forwarding and auto-answer, history, GUI, HID and chat option groups: Config.xml
# section rows and their API classes. The chat test runs from a folder of its own, where the
# build writes the program's NewMessage.wav beside it; the other binary has none beside it.
vorlan_test(app_options_groups
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HistoryOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ForwardingOptionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/GUIOptionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/HIDOptionsTest.cpp
          ${CMAKE_CURRENT_LIST_DIR}/ChatSoundMissingTest.cpp ${CMAKE_CURRENT_LIST_DIR}/CrashHandlerOptionsTest.cpp
  DEPS app_options app_phone)
vorlan_test(app_options_chat SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChatOptionsTest.cpp DEPS app_options app_phone)
if(TARGET test_app_options_chat)
  set_target_properties(test_app_options_chat PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/chat)
endif()
vorlan_test(app_options_chat_real_engine SOURCES ${CMAKE_CURRENT_LIST_DIR}/ChatRealEngineTest.cpp
            DEPS app_options app_phone TIMEOUT 120)
if(TARGET test_app_options_chat_real_engine)
  set_target_properties(test_app_options_chat_real_engine PROPERTIES RUNTIME_OUTPUT_DIRECTORY
                                                                     ${CMAKE_CURRENT_BINARY_DIR}/chat)
endif()
