// A second process that asks for the program's database file for itself alone and keeps it open
// until its standard input closes. Standard output: "open" once it holds the file alone, "open
// read-only" when another process already had it (the engine then opens it read-only and shared),
// "failed: <why>" otherwise.
//   database_holder <file> <password>
#include <cstdio>
#include <exception>
#include <string>

#include "engine/components/database.h"
#include "engine/startup.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    vex::EngineGuard engine;
    int rc = 0;
    {
        vex::TVexDatabase db;
        db.SetSessionName("Default");
        db.SetDatabaseName("Holder");
        db.SetDatabaseFileName(argv[1]);
        db.SetPassword(argv[2]);
        db.SetSilentMode(true);
        db.SetExclusive(true);
        try {
            db.Open();
            std::printf(db.ReadOnly() ? "open read-only\n" : "open\n");
            std::fflush(stdout);
            while (std::getchar() != EOF) {
            }
            db.Close();
        } catch (const std::exception& e) {
            std::printf("failed: %s\n", e.what());
            rc = 1;
        }
    }
    return rc;
}
