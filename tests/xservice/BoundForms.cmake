# Compiles one small file per builder entry and form: the literal forms must compile, every
# form that hands the builder outside text must not. Run by ctest with -P. In the rows "@"
# stands for ";", which would split a CMake list.
set(rows
  "ok|XQuery::Compare(XQuery::ColumnRef(\"Name\", \"First\"), \" == \", q.Add(\"P\", std::u16string(u\"x\")))@"
  "ok|XQuery::Compare(XQuery::ColumnRef(\"First\"), \" IS \", XQuery::kNull)@"
  "ok|XQuery::CompareInt(XQuery::ColumnRef(\"ID\"), \" == \", 7)@"
  "ok|XQuery::Table t(\"Contact\", \"ContactView\")@ t.AddColumn(\"ID\", XQuery::kRowId)@"
  "ok|XQuery::Select s(XQuery::Name(\"Contact\"))@ s.SetWhere(XQuery::Condition())@"
  "bad|std::string v = \"x\"@ XQuery::Compare(XQuery::ColumnRef(\"First\"), \" == \", v)@"
  "bad|const char* v = runtime()@ XQuery::Compare(XQuery::ColumnRef(\"First\"), \" == \", v)@"
  "bad|XQuery::Compare(XQuery::ColumnRef(\"First\"), \" == \", \"'x'\")@"
  "bad|std::string w = \"1=1\"@ XQuery::Select s(XQuery::Name(\"Contact\"))@ s.SetWhere(w)@"
  "bad|XQuery::Select s(XQuery::Name(\"Contact\"))@ s.SetWhere(\"1=1\")@"
  "bad|std::string n = \"Contact\"@ XQuery::Table t(n, \"ContactView\")@"
  "bad|const char* n = runtime()@ XQuery::Table t(n, \"ContactView\")@"
  "bad|XQuery::Table t(\"Contact\", \"ContactView\")@ std::string c = \"Evil\"@ t.AddColumn(c, XQuery::kText)@"
  "bad|XQuery::Table t(\"Contact\", \"ContactView\")@ t.AddColumn(runtime(), XQuery::kText)@"
  "bad|std::string c = \"First\"@ XQuery::ColumnRef r(c)@"
  "bad|XQuery::ColumnRef r(runtime())@"
  "bad|XQuery::ColumnRef r(\"Fir\\\"st\")@"
  "bad|XQuery::Compare(XQuery::ColumnRef(\"First\"), std::string(\" == \"), XQuery::kNull)@"
)
# The rows' files go to a folder of their own (mktemp -d), removed once they are compiled.
execute_process(COMMAND mktemp -d -t vorlan-bound-forms-XXXXXX OUTPUT_VARIABLE WORK_DIR
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE made)
if(NOT made EQUAL 0 OR WORK_DIR STREQUAL "")
  message(FATAL_ERROR "no temporary folder for the rows")
endif()
set(failures 0)
set(index 0)
foreach(row IN LISTS rows)
  string(FIND "${row}" "|" bar)
  string(SUBSTRING "${row}" 0 ${bar} expect)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${row}" ${start} -1 body)
  string(REPLACE "@" ";" body "${body}")
  set(file ${WORK_DIR}/row${index}.cpp)
  file(WRITE ${file} "#include <string>\n#include \"xservice/query/SqlBuilder.h\"\nconst char* runtime();\nvoid f() {\n  XQuery::ParamQuery q;\n  ${body}\n}\n")
  execute_process(COMMAND ${COMPILER} -std=c++20 -fsyntax-only -I${SOURCE_DIR}/src ${file}
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(expect STREQUAL "ok" AND NOT rc EQUAL 0)
    message("FAILED: does not compile but should: ${body}")
    math(EXPR failures "${failures} + 1")
  elseif(expect STREQUAL "bad" AND rc EQUAL 0)
    message("FAILED: compiles but must not: ${body}")
    math(EXPR failures "${failures} + 1")
  endif()
  math(EXPR index "${index} + 1")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} bound-form rows failed")
endif()
