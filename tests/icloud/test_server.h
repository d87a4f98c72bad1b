// The throwaway PostgreSQL cluster that scripts/test-postgres starts (scripts/test-all and
// scripts/bench do, and export where it listens): roles made for one test each, and statements
// run as its superuser. The benchmarks use it too, so it does without the test framework.
//
//   KESTOVA_TEST_PG_HOST       the folder of its Unix socket
//   KESTOVA_TEST_PG_DATABASE   the database the containers use
//   KESTOVA_TEST_PG_ADMIN      its superuser
//   KESTOVA_TEST_CONTAINER     "server": the container tests (container_fixture.h) run on it
#pragma once

#include <cstdlib>
#include <string>

#include <libpq-fe.h>

#include "base/uuid.h"

namespace kestova::testing {

inline std::string test_server_setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

inline bool test_server_configured() {
  return !test_server_setting("KESTOVA_TEST_PG_HOST").empty();
}

inline bool container_tests_on_server() {
  return test_server_setting("KESTOVA_TEST_CONTAINER") == "server";
}

// The container URI of a role (its password in the URI when one is given).
inline std::string test_server_uri(const std::string& role, const std::string& password = "") {
  std::string uri = "postgresql://" + role;
  if (!password.empty()) uri += ":" + password;
  return uri + "@/" + test_server_setting("KESTOVA_TEST_PG_DATABASE") +
         "?host=" + test_server_setting("KESTOVA_TEST_PG_HOST");
}

// Runs statements as the superuser (on `database`, the containers' one when empty); the error
// text, empty when they ran.
inline std::string test_server_admin(const std::string& sql, const std::string& database = "") {
  PGconn* conn =
      PQconnectdb(("host=" + test_server_setting("KESTOVA_TEST_PG_HOST") +
                   " user=" + test_server_setting("KESTOVA_TEST_PG_ADMIN") + " dbname=" +
                   (database.empty() ? test_server_setting("KESTOVA_TEST_PG_DATABASE") : database))
                      .c_str());
  std::string error;
  if (PQstatus(conn) != CONNECTION_OK) {
    error = PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      error = PQresultErrorMessage(result);
    PQclear(result);
  }
  PQfinish(conn);
  return error;
}

// A new role that may log in and make its schema in the containers' database; its name, or
// nothing when it could not be made (`error` then says why).
inline std::string new_test_role(const std::string& password = "", std::string* error = nullptr) {
  std::string name = "kestova_t_";
  for (char c : new_uuid_v4()) {
    if (c != '-') name.push_back(c);
  }
  // Grants on the database change its catalog row: made one at a time, or concurrent tests
  // collide ("tuple concurrently updated").
  std::string sql = "BEGIN; SELECT pg_advisory_xact_lock(4242); CREATE ROLE " + name + " LOGIN";
  if (!password.empty()) sql += " PASSWORD '" + password + "' IN ROLE kestova_password_users";
  sql += "; GRANT CREATE ON DATABASE " + test_server_setting("KESTOVA_TEST_PG_DATABASE") + " TO " +
         name + "; COMMIT";
  std::string failed = test_server_admin(sql);
  if (failed.empty()) return name;
  if (error != nullptr) *error = std::move(failed);
  return "";
}

}  // namespace kestova::testing
