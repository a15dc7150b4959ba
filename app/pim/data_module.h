// The data module: the program's one database file with its password, the five tables made when
// missing, and the database and query components every other part reaches the data through.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/components/database.h"
#include "engine/query/query.h"

namespace pim {

// The database could not be made or opened: the text says which file and why, for the user. The
// file is left as it was.
class DataError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kDatabaseName = "Zelbrin";

class TDatos {
  public:
    // Creates the database file when it is missing, opens it with `password`, creates the
    // tables that are missing and closes it again. Throws DataError.
    TDatos(const QString& databaseFile, const QString& password);
    ~TDatos();
    TDatos(const TDatos&) = delete;
    TDatos& operator=(const TDatos&) = delete;

    // Opens the database (once open it stays so until closed). Throws DataError.
    void open();
    // Closes every query and the database.
    void close();

    // Runs `sql` on `query` and opens its result live. `bind` sets the parameters.
    void openLive(vex::TVexQuery& query, const std::string& sql,
                  const std::function<void(vex::TVexQuery&)>& bind = {});
    // Runs `work` in one transaction: committed when it returns, rolled back when it throws
    // (the exception goes on).
    void inTransaction(const std::function<void()>& work);

    const QString& databaseFile() const { return file_; }

    std::unique_ptr<vex::TVexDatabase> BaseDatos;
    std::unique_ptr<vex::TVexQuery> CUENTAS1;     // accounts
    std::unique_ptr<vex::TVexQuery> CORREO1;      // known messages
    std::unique_ptr<vex::TVexQuery> CUMPLE1;      // birthdays
    std::unique_ptr<vex::TVexQuery> Calendario1;  // calendar events
    std::unique_ptr<vex::TVexQuery> BLOQUEADOS;   // blocked senders and domains

  private:
    void DataModuleCreate();
    [[noreturn]] void fail(const QString& what, const std::exception& e) const;

    QString file_;
};

}  // namespace pim
