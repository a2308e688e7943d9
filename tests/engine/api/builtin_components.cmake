# The managers registered with engine start-up.
vorlan_test(engine_builtin_components SOURCES ${CMAKE_CURRENT_LIST_DIR}/builtin_components_test.cpp DEPS engine TIMEOUT 60)
