/*
 * Keeps script databases and query results in two process-wide handle lists and exposes them as
 * natives. db_open and db_query add an owned sqlite3 connection or ScriptQueryResult and return
 * its handle. Every other native looks the handle up through Get, logging an error when db_logging
 * is set and the handle names nothing. Reading goes through FieldValue, which indexes the flat
 * sqlite3_get_table array by column and the result's cursor, so db_next_row must be called to get
 * past the first row. Whatever is still listed at process exit is released by the lists'
 * destructor.
 */
#include "server/natives/DatabaseNatives.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/runtime/ScriptNativeArgs.h"

namespace velt {

namespace {

// A list of owned entries whose handles are position + 1: a free position is reused first, and
// the list shrinks to its last entry so that its size is the highest live handle.
template <class T>
class HandleList {
public:
    // The new handle, or 0 when the list cannot grow.
    uint32_t Add(T* entry) {
        // The lowest free position is taken first: with slots [A, null, C], adding D fills
        // position 1 and returns handle 2, and the size stays 3.
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i] == nullptr) {
                slots_[i] = entry;
                return static_cast<uint32_t>(i + 1);
            }
        }
        // The list grows only when no position is free. A failed allocation leaves it unchanged
        // and reports 0, and the callers then close or free what they just made.
        try {
            slots_.push_back(entry);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return static_cast<uint32_t>(slots_.size());
    }
    // The subtraction is unsigned, so handle 0 wraps to 4294967295, and a negative cell cast to
    // uint32_t is just as large. Both fail the bound and give null without a separate check.
    T* Get(uint32_t handle) const { return handle - 1u < slots_.size() ? slots_[handle - 1u] : nullptr; }
    void Remove(uint32_t handle) {
        // Unknown handles are ignored. Clearing a middle slot keeps the positions after it, so
        // other handles stay valid. Only trailing free slots are dropped: removing handle 3 from
        // [A, null, C] leaves [A].
        if (handle - 1u >= slots_.size()) return;
        slots_[handle - 1u] = nullptr;
        while (!slots_.empty() && slots_.back() == nullptr) slots_.pop_back();
        assert(slots_.empty() || slots_.back() != nullptr);
    }
    size_t Size() const { return slots_.size(); }
    std::vector<T*>& Slots() { return slots_; }

private:
    std::vector<T*> slots_;
};

// Frees the sqlite3_get_table array with SQLite's own release function before the struct. It
// accepts null, so failure paths and the destructor can pass anything.
void FreeResult(ScriptQueryResult* result) {
    if (result == nullptr) return;
    if (result->table != nullptr) sqlite3_free_table(result->table);
    delete result;
}

// The process's databases and results. Whatever scripts left open is closed at exit: each query
// has already been committed, so this only lets SQLite tidy its files.
struct DatabaseLists {
    HandleList<sqlite3> databases;
    HandleList<ScriptQueryResult> results;
    // Free slots hold null. SQLite treats sqlite3_close on a null connection as a no-op, and
    // FreeResult skips null, so the whole vectors can be walked.
    ~DatabaseLists() {
        for (sqlite3* db : databases.Slots()) sqlite3_close(db);
        for (ScriptQueryResult* r : results.Slots()) FreeResult(r);
    }
};

DatabaseLists& Lists() {
    // Built on first use and destroyed at process exit, which is when the destructor above runs.
    static DatabaseLists lists;
    return lists;
}

int32_t ConsoleInt(const char* name) {
    // Without a console every variable reads as 0, so db_logging and db_log_queries are both off.
    return ServerConsole != nullptr ? ServerConsole->GetIntVariable(name) : 0;
}
bool DbLogging() { return ConsoleInt("db_logging") != 0; }

// The result behind the handle; logs "[Error] <native>(): invalid result handle %u" (with
// "db_logging") when there is none.
ScriptQueryResult* ResultArg(cell handle, const char* native) {
    ScriptQueryResult* r = Lists().results.Get(static_cast<uint32_t>(handle));
    if (r == nullptr && DbLogging())
        LogPrintf("[Error] %s(): invalid result handle %u", native, static_cast<uint32_t>(handle));
    return r;
}

// The value of a column in the current row, or null for SQL NULL; `valid` false when the column
// or the row does not exist.
const char* FieldValue(const ScriptQueryResult& r, cell field, bool& valid) {
    // The rows > 0 test also guards the cursor: with no rows there is no data row for currentRow 0
    // to name. A field of -1 from ColumnByName fails the first test.
    valid = field >= 0 && field < r.columns && r.rows > 0;
    if (!valid) return nullptr;
    // Table row 0 holds the column names, hence currentRow + 1. With 3 columns, currentRow 1 and
    // field 2, the entry is 2 + 3 * 2 = 8.
    return r.table[static_cast<size_t>(field) +
                   static_cast<size_t>(r.columns) * (static_cast<size_t>(r.currentRow) + 1)];
}

// The first column whose name equals `name` exactly, or -1.
cell ColumnByName(const ScriptQueryResult& r, const std::string& name) {
    for (int32_t c = 0; c < r.columns; ++c) {
        // The first `columns` entries are the header row. The comparison is exact and
        // case-sensitive.
        const char* column = r.table[c];
        if (column != nullptr && name == column) return c;
    }
    return -1;
}

// ---- databases --------------------------------------------------------------------------------

cell n_db_open(VmInstance* vm, const cell* params) {
    const std::string name = TextArg(vm, params[1]);
    // A refused name never reaches the filesystem. The length cap keeps "scriptfiles/" plus the
    // name (12 + 259 + terminator = 272) within path, so snprintf cannot cut it.
    if (IsRefusedDatabaseName(name.c_str())) return 0;
    char path[272];
    std::snprintf(path, sizeof path, "scriptfiles/%s", name.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK) {
        if (DbLogging()) LogPrintf("[Error] Can't open sqlite database %s.", path);
        // sqlite3_open can hand back a connection even when it fails, and closing it here releases
        // that.
        sqlite3_close(db);
        return 0;
    }
    const uint32_t handle = Lists().databases.Add(db);
    // A connection that could not be listed has no handle to reach it by, so it is closed and 0 is
    // returned.
    if (handle == 0) sqlite3_close(db);
    return static_cast<cell>(handle);
}

cell n_db_close(VmInstance*, const cell* params) {
    const uint32_t handle = static_cast<uint32_t>(params[1]);
    sqlite3* db = Lists().databases.Get(handle);
    if (db == nullptr) {
        if (DbLogging()) LogPrintf("[Error] db_close: invalid database handle %u", handle);
        return 0;
    }
    // The handle is released whatever sqlite3_close reports; only the return value tells the
    // script whether the close was clean.
    const int rc = sqlite3_close(db);
    Lists().databases.Remove(handle);
    return rc == SQLITE_OK ? 1 : 0;
}

cell n_db_query(VmInstance* vm, const cell* params) {
    const uint32_t handle = static_cast<uint32_t>(params[1]);
    sqlite3* db = Lists().databases.Get(handle);
    if (db == nullptr) {
        if (DbLogging()) LogPrintf("[Error] db_query: invalid database handle %u", handle);
        return 0;
    }
    const std::string query = TextArg(vm, params[2]);
    // Only the first 1024 characters of the query are logged.
    if (ConsoleInt("db_log_queries") != 0) LogPrintf("[db_log_queries]: %.1024s", query.c_str());

    // Allocated before the query so that sqlite3_get_table writes straight into result->table.
    // From here on, every failure path goes through FreeResult.
    auto* result = new (std::nothrow) ScriptQueryResult{};
    if (result == nullptr) return 0;
    char* error = nullptr;
    int rows = 0;
    int columns = 0;
    const int rc = sqlite3_get_table(db, query.c_str(), &result->table, &rows, &columns, &error);
    if (rc != SQLITE_OK) {
        if (DbLogging()) LogPrintf("[Warning] db_query: Query failed: %s", error != nullptr ? error : "");
        // sqlite3_free accepts null, so the message is freed whether or not one was set.
        sqlite3_free(error);
        FreeResult(result);
        return 0;
    }
    sqlite3_free(error);
    result->rows = rows;
    result->columns = columns;
    const uint32_t resultHandle = Lists().results.Add(result);
    // As in db_open, a result that cannot be listed is freed and 0 is returned.
    if (resultHandle == 0) FreeResult(result);
    return static_cast<cell>(resultHandle);
}

cell n_db_free_result(VmInstance*, const cell* params) {
    ScriptQueryResult* r = ResultArg(params[1], "db_free_result");
    if (r == nullptr) return 0;
    // The handle is released first, and the next db_query may hand the same number out again.
    Lists().results.Remove(static_cast<uint32_t>(params[1]));
    FreeResult(r);
    return 1;
}

// ---- reading a result -------------------------------------------------------------------------

cell n_db_num_rows(VmInstance*, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_num_rows");
    return r != nullptr ? r->rows : 0;
}

cell n_db_next_row(VmInstance*, const cell* params) {
    ScriptQueryResult* r = ResultArg(params[1], "db_next_row");
    // The cursor starts on row 0, so the first row is readable without a call. With 3 rows the
    // call succeeds twice (0 to 1, then 1 to 2), then returns 0 and leaves the cursor on the last
    // row.
    if (r == nullptr || r->currentRow + 1 >= r->rows) return 0;
    ++r->currentRow;
    return 1;
}

cell n_db_num_fields(VmInstance*, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_num_fields");
    return r != nullptr ? r->columns : 0;
}

// db_field_name(result, field, dest[], size)
cell n_db_field_name(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_field_name");
    if (r == nullptr) return 0;
    const cell field = params[2];
    // Unlike FieldValue, this needs no rows: only the column index is checked.
    const bool valid = field >= 0 && field < r->columns;
    const char* name = valid ? r->table[field] : nullptr;
    // SetScriptText runs before the validity test, so the destination always gets text, the empty
    // text when the column is missing.
    return SetScriptText(vm, params[3], name != nullptr ? name : "", params[4]) && valid ? 1 : 0;
}

// Copies the value of `field` in the current row (the empty text for NULL or a missing field);
// 1 when the field exists.
cell CopyField(VmInstance* vm, const ScriptQueryResult& r, cell field, cell dest, cell size) {
    bool valid = false;
    const char* value = FieldValue(r, field, valid);
    // The order matches db_field_name: the text is written first, and validity only decides the
    // return value.
    return SetScriptText(vm, dest, value != nullptr ? value : "", size) && valid ? 1 : 0;
}

cell FieldInt(const ScriptQueryResult& r, cell field) {
    bool valid = false;
    const char* value = FieldValue(r, field, valid);
    // SQL NULL and a missing field both give 0, and atoi also gives 0 for text that does not start
    // with a number.
    return value != nullptr ? std::atoi(value) : 0;
}

cell FieldFloat(const ScriptQueryResult& r, cell field) {
    bool valid = false;
    const char* value = FieldValue(r, field, valid);
    // The float is packed into a cell's bits, and NULL or a missing field becomes 0.0.
    return FloatToCell(value != nullptr ? static_cast<float>(std::atof(value)) : 0.0f);
}

// db_get_field(result, field, dest[], size)
cell n_db_get_field(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_get_field");
    return r != nullptr ? CopyField(vm, *r, params[2], params[3], params[4]) : 0;
}

// db_get_field_int / db_get_field_float(result, field = 0)
cell n_db_get_field_int(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_get_field_int");
    // The field comes from params[2], or 0 when the script leaves that argument out.
    return r != nullptr ? FieldInt(*r, OptionalArg(vm, params, 2, 0)) : 0;
}

cell n_db_get_field_float(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_get_field_float");
    return r != nullptr ? FieldFloat(*r, OptionalArg(vm, params, 2, 0)) : 0;
}

// db_get_field_assoc(result, const field[], dest[], size)
cell n_db_get_field_assoc(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_get_field_assoc");
    if (r == nullptr) return 0;
    // An unknown column name becomes -1, which CopyField treats as a missing field.
    return CopyField(vm, *r, ColumnByName(*r, TextArg(vm, params[2])), params[3], params[4]);
}

cell n_db_get_field_assoc_int(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_get_field_assoc_int");
    return r != nullptr ? FieldInt(*r, ColumnByName(*r, TextArg(vm, params[2]))) : 0;
}

cell n_db_get_field_assoc_float(VmInstance* vm, const cell* params) {
    const ScriptQueryResult* r = ResultArg(params[1], "db_get_field_assoc_float");
    return r != nullptr ? FieldFloat(*r, ColumnByName(*r, TextArg(vm, params[2]))) : 0;
}

// ---- counts and handles for plugins -----------------------------------------------------------

cell n_db_debug_openfiles(VmInstance*, const cell*) { return static_cast<cell>(Lists().databases.Size()); }

// Both counts are list sizes, so free positions below the highest live handle are counted too.
cell n_db_debug_openresults(VmInstance*, const cell*) { return static_cast<cell>(Lists().results.Size()); }

// A cell cannot hold an address: the handle itself is what a plugin hands back to the lookups.
cell n_db_get_mem_handle(VmInstance*, const cell* params) {
    // The script's own argument is returned unchanged when valid, so the plugin gets the number it
    // later passes to DatabaseConnectionForHandle.
    return DatabaseConnectionForHandle(static_cast<uint32_t>(params[1])) != nullptr ? params[1] : 0;
}

cell n_db_get_result_mem_handle(VmInstance*, const cell* params) {
    return DatabaseResultForHandle(static_cast<uint32_t>(params[1])) != nullptr ? params[1] : 0;
}

constexpr DocumentedNative kDatabaseNatives[] = {
    {"db_open", n_db_open, "const name[]",
     "the database handle; 0 when the name is refused (empty, absolute, with .. or :) or the file cannot be "
     "opened. The file is scriptfiles/<name>"},
    {"db_close", n_db_close, "db", "1 when the database was closed cleanly; 0 for an invalid handle"},
    {"db_query", n_db_query, "db, const query[]",
     "the result handle (also for a statement that returns no rows); 0 for an invalid handle or a failed "
     "query"},
    {"db_free_result", n_db_free_result, "dbresult", "1; 0 for an invalid handle"},
    {"db_num_rows", n_db_num_rows, "dbresult", "the number of rows; 0 for an invalid handle"},
    {"db_next_row", n_db_next_row, "dbresult", "1 when the cursor moved to the next row, else 0"},
    {"db_num_fields", n_db_num_fields, "dbresult", "the number of columns; 0 for an invalid handle"},
    {"db_field_name", n_db_field_name, "dbresult, field, result[], maxlength",
     "1 and the column's name written; 0 (and the empty text written) when the column does not exist"},
    {"db_get_field", n_db_get_field, "dbresult, field, result[], maxlength",
     "1 and the current row's value written (empty for NULL); 0 (and the empty text written) when the column "
     "does not exist"},
    {"db_get_field_int", n_db_get_field_int, "dbresult, field = 0",
     "the current row's value as an integer; 0 for NULL or a column that does not exist"},
    {"db_get_field_float", n_db_get_field_float, "dbresult, field = 0",
     "the current row's value as a float; 0.0 for NULL or a column that does not exist"},
    {"db_get_field_assoc", n_db_get_field_assoc, "dbresult, const field[], result[], maxlength",
     "1 and the value of the first column of that name written; 0 (and the empty text written) when there is "
     "none"},
    {"db_get_field_assoc_int", n_db_get_field_assoc_int, "dbresult, const field[]",
     "the value of the first column of that name as an integer; 0 when there is none"},
    {"db_get_field_assoc_float", n_db_get_field_assoc_float, "dbresult, const field[]",
     "the value of the first column of that name as a float; 0.0 when there is none"},
    {"db_debug_openfiles", n_db_debug_openfiles, "",
     "the number of database handles (in use or free for reuse)"},
    {"db_debug_openresults", n_db_debug_openresults, "",
     "the number of result handles (in use or free for reuse)"},
    {"db_get_mem_handle", n_db_get_mem_handle, "db",
     "the handle itself when it names an open database (a plugin turns it into the connection); else 0"},
    {"db_get_result_mem_handle", n_db_get_result_mem_handle, "dbresult",
     "the handle itself when it names a result (a plugin turns it into the result); else 0"},
};

}  // namespace

bool IsRefusedDatabaseName(const char* name) {
    // A leading slash or backslash refuses absolute paths. A ':' anywhere refuses drive-style
    // prefixes, and ".." anywhere refuses parent directories, along with any name that merely
    // holds two dots in a row.
    if (name == nullptr || name[0] == '\0' || name[0] == '/' || name[0] == '\\') return true;
    if (std::strlen(name) > kMaxDatabaseNameLength) return true;
    return std::strstr(name, "..") != nullptr || std::strchr(name, ':') != nullptr;
}

int RegisterDatabaseNatives(VmInstance* inst) { return RegisterCountCheckedNatives<kDatabaseNatives>(inst); }

ScriptNativeRows DatabaseNativeRows() { return CountCheckedRows<kDatabaseNatives>(); }

// Nothing is tied to a script, so unloading one leaves all its handles open.
int DatabaseNativesCleanup(VmInstance*) { return 0; }

// These lookups share the lists with the natives, so once a script frees or closes a handle they
// return null for it.
sqlite3* DatabaseConnectionForHandle(uint32_t handle) { return Lists().databases.Get(handle); }

ScriptQueryResult* DatabaseResultForHandle(uint32_t handle) { return Lists().results.Get(handle); }

}  // namespace velt
