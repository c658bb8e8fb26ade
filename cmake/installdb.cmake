# The install step for the database (cmake -DDB=... -DSQL_DIR=... -P installdb.cmake):
# a missing database is made from schema.sql and seed.sql; an existing one keeps
# its rows and gets upgrade.sql, which adds what later versions brought (every
# statement in it may run again). Fails, leaving the database as it was, when
# sqlite3 reports an error.
if(NOT DEFINED DB OR NOT DEFINED SQL_DIR)
  message(FATAL_ERROR "installdb.cmake needs -DDB=<file> and -DSQL_DIR=<dir>")
endif()
if(EXISTS "${DB}")
  execute_process(COMMAND sqlite3 -bail "${DB}" ".read ${SQL_DIR}/upgrade.sql" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Could not upgrade ${DB} with ${SQL_DIR}/upgrade.sql")
  endif()
else()
  file(REMOVE "${DB}.new")
  execute_process(COMMAND sqlite3 -bail "${DB}.new" ".read ${SQL_DIR}/schema.sql" ".read ${SQL_DIR}/seed.sql"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    file(REMOVE "${DB}.new")
    message(FATAL_ERROR "Could not create ${DB} from ${SQL_DIR}/schema.sql and seed.sql")
  endif()
  file(RENAME "${DB}.new" "${DB}")
endif()
