#pragma once
// The data store as one unit: the account store, the teacher and shared data caches, the
// short-lived codes, and the two background threads (auto-save, code clean-up).
#include <chrono>
#include <memory>

#include "common/paths.hpp"
#include "common/periodic_worker.hpp"
#include "data_manager/accounts.hpp"
#include "data_manager/class_store.hpp"
#include "data_manager/code_store.hpp"
#include "data_manager/private_students.hpp"
#include "data_manager/session_generations.hpp"
#include "data_manager/shared_data.hpp"
#include "data_manager/task_meta.hpp"
#include "data_manager/teacher_data_cache.hpp"

namespace tv::data {

inline constexpr std::chrono::seconds kAutoSaveInterval{60};
inline constexpr std::chrono::seconds kCodeCleanupInterval{300};

class DataStore {
  public:
    explicit DataStore(const Paths& paths, const Clock& clock = real_clock());
    DataStore(const DataStore&) = delete;
    DataStore& operator=(const DataStore&) = delete;
    // Stops the background threads; modified teachers are written by shutdown(), not here.
    ~DataStore();

    AccountStore accounts;
    ClassStore classes{accounts};
    TeacherDataCache teachers;
    SharedDataStore shared;
    CodeStore codes;
    PrivateStudentStore private_students;
    TaskMetaStore task_meta;
    SessionGenerations sessions;

    void start_auto_save(std::chrono::milliseconds interval = kAutoSaveInterval);
    void start_sms_cleanup(std::chrono::milliseconds interval = kCodeCleanupInterval);
    // Orderly end: stops the threads, then writes every modified teacher once.
    void shutdown();

  private:
    std::unique_ptr<PeriodicWorker> auto_save_;
    std::unique_ptr<PeriodicWorker> code_cleanup_;
};

// Brings the data store up at start-up: folders, accounts, shared data, both threads.
// False after printing the fatal line when the account store cannot be loaded; the program
// then ends with exit code 1.
bool initialize_data(DataStore& store);

}  // namespace tv::data
