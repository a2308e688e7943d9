# The list templates of the framework (owned arrays and counted-reference vectors).
vorlan_test(app_framework_lists SOURCES ListTemplatesTest.cpp DEPS app_framework)
