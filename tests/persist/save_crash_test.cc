// Saves that die or meet: a process killed at random moments while it saves a
// full list in a loop leaves the old file or a new one, whole, never a
// mixture, and its lock is freed for the next save; two processes saving at
// once while a third reads leave one complete file, and every read in
// between finds a complete file. The seed is printed with every failure.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "list_support.h"

namespace {

using namespace calllog::test;

// A full list with long text, so that a save takes a while.
void fill_large_list() {
    for (uint32_t i = 0; i < CALL_LOG_MAX_ENTRIES; ++i) {
        call_log_entry e = sample_call(i, 1700000000 + i);
        set_text(e.path, std::string(200, 'p') + std::to_string(i));
        set_text(e.name, std::string(80, 'n') + std::to_string(i));
        ASSERT_EQ(call_log_create_new_entry(&e), CALL_LOG_OK);
    }
}

// Saves for ever, rewriting one call between saves so that files differ.
[[noreturn]] void save_in_a_loop(uint32_t id) {
    call_log_entry e;
    for (uint32_t round = 0;; ++round) {
        if (call_log_get_entry_by_id(id, &e) == CALL_LOG_OK) {
            set_text(e.name, "round " + std::to_string(round));
            call_log_write_entry(&e);
        }
        if (call_log_save() != CALL_LOG_OK) _exit(3);
    }
}

// Saves rounds times, then ends.
[[noreturn]] void save_rounds(int rounds) {
    for (int i = 0; i < rounds; ++i) {
        if (call_log_save() != CALL_LOG_OK) _exit(3);
    }
    _exit(0);
}

class SaveCrash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        fill_large_list();
        ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    }
};

TEST_F(SaveCrash, KilledSaverLeavesAWholeFile) {
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    const uint32_t id = stored_calls().at(7).id;
    int mid_write = 0;  // kills that left a temporary file: the save was writing
    for (int round = 0; round < 150; ++round) {
        const std::string label = "seed " + std::to_string(seed) + " round " + std::to_string(round);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_in_a_loop(id);
        usleep(static_cast<useconds_t>(rng() % 8000));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << label << ": the saver ended by itself, status " << status;
        if (file_exists(kTemporaryFile)) ++mid_write;
        expect_complete_file(CALL_LOG_MAX_ENTRIES, label);
        // The dead saver's lock is free and its temporary file is reused.
        ASSERT_EQ(call_log_load(), CALL_LOG_OK) << label;
        ASSERT_EQ(stored_calls().size(), CALL_LOG_MAX_ENTRIES) << label;
        if (HasFailure()) return;
    }
    RecordProperty("kills_during_a_write", mid_write);
    ASSERT_EQ(call_log_save(), CALL_LOG_OK);
    EXPECT_FALSE(file_exists(kTemporaryFile));
    expect_complete_file(CALL_LOG_MAX_ENTRIES, "final save");
}

TEST_F(SaveCrash, TwoProcessesSavingAtOnce) {
    pid_t savers[2];
    for (pid_t &saver : savers) {
        saver = fork();
        ASSERT_GE(saver, 0);
        if (saver == 0) save_rounds(60);
    }
    // Meanwhile every read finds a whole file.
    for (int i = 0; i < 100; ++i) {
        expect_complete_file(CALL_LOG_MAX_ENTRIES, "read " + std::to_string(i));
        if (HasFailure()) break;
    }
    for (pid_t saver : savers) {
        int status = 0;
        ASSERT_EQ(waitpid(saver, &status, 0), saver);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    expect_complete_file(CALL_LOG_MAX_ENTRIES, "after both");
    EXPECT_FALSE(file_exists(kTemporaryFile));
    EXPECT_EQ(file_mode(kListFile), 0600u);
}

}  // namespace
