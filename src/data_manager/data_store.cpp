/*
 * Ties the single stores together and runs their start and end. initialize_data() creates the
 * folders, loads accounts, reads shared data and only then starts the two workers, which call back
 * into the teacher cache and the code store. At the end shutdown() stops the workers before it
 * writes what is still modified.
 */
#include "data_manager/data_store.hpp"

#include <stdexcept>

#include "common/log.hpp"

namespace tv::data {

// `classes` is absent from this list because its default initializer binds it to `accounts`, which
// therefore has to stay declared before it.
DataStore::DataStore(const Paths& paths, const Clock& clock)
    : accounts(paths),
      teachers(paths),
      shared(paths),
      codes(clock),
      private_students(paths),
      task_meta(paths),
      sessions(paths) {}

// The workers use `teachers` and `codes`, so they are stopped before any member is destroyed.
// After shutdown() this calls stop() on them again.
DataStore::~DataStore() {
    if (code_cleanup_) code_cleanup_->stop();
    if (auto_save_) auto_save_->stop();
}

void DataStore::start_auto_save(std::chrono::milliseconds interval) {
    // A second call changes nothing, not even the interval. The worker object also remains after
    // shutdown(), so auto-save cannot be restarted on the same store.
    if (auto_save_) return;
    // The worker keeps `this`, so the store must stay at its address while the thread runs.
    auto_save_ = std::make_unique<PeriodicWorker>(interval, [this] { teachers.auto_save_pass(); });
    log::line("🔄 自动保存线程已启动 (每1分钟检查一次)");
}

void DataStore::start_sms_cleanup(std::chrono::milliseconds interval) {
    if (code_cleanup_) return;
    code_cleanup_ =
        std::make_unique<PeriodicWorker>(interval, [this] { codes.cleanup_expired_data(); });
    log::line("🧹 短信数据清理线程已启动 (每5分钟检查一次)");
}

// The final save comes last because auto_save_pass() works on the same teacher cache.
void DataStore::shutdown() {
    if (code_cleanup_) code_cleanup_->stop();
    if (auto_save_) auto_save_->stop();
    teachers.save_all_modified();
}

namespace {

// Nobody would otherwise know how to log in the first time. A password the school set in
// the environment is theirs and is not printed; the built-in one is documented anyway.
void print_first_start_lines(const AccountStore& accounts) {
    const bool builtin = accounts.default_initial_password() == kFallbackInitialPassword;
    log::line("👋 首次启动：已创建默认教师账号");
    log::line("   用户名: teach");
    log::line("   初始密码: " + (builtin ? std::string(kFallbackInitialPassword)
                                         : "环境变量 DEFAULT_INITIAL_PASSWORD 设定的密码"));
    log::line("   首次登录后会要求修改密码，请换成只有您知道的密码。");
}

}  // namespace

// Fails in two ways: folders that cannot be made raise an exception, while unloadable accounts
// give false. In both cases no worker has been started yet.
bool initialize_data(DataStore& store) {
    log::line("🚀 初始化数据系统...");
    auto dirs = store.accounts.ensure_directories();
    if (!dirs.ok()) throw std::runtime_error(dirs.error());

    auto loaded = store.accounts.load_accounts();
    if (!loaded.ok()) {
        log::line("❌ 致命错误: 无法加载 accounts.json，程序将退出。请检查文件或修复后重试。");
        return false;
    }
    const Json& all = loaded.value();
    log::line("✅ 账号数据已加载: " + std::to_string(all["teachers"].size()) + " 位教师, " +
              std::to_string(all["students"].size()) + " 名学生, " +
              std::to_string(all["classes"].size()) + " 个班级");
    if (store.accounts.created_default_store()) print_first_start_lines(store.accounts);

    const Json shared = store.shared.get_shared_data();
    const Json* prompts = shared.is_object() && shared.contains("promptTemplates")
                              ? &shared["promptTemplates"]
                              : nullptr;
    // Templates may be stored as an array or an object; a missing key or another type counts as 0
    // and does not stop the start.
    const std::size_t count =
        prompts && (prompts->is_array() || prompts->is_object()) ? prompts->size() : 0;
    log::line("✅ 共享数据已加载: " + std::to_string(count) + " 个提示词模板");

    store.start_auto_save();
    store.start_sms_cleanup();
    log::line("✅ 数据系统初始化完成");
    return true;
}

}  // namespace tv::data
