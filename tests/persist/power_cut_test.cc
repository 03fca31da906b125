// Power cuts during a run of saves. The saves' file calls are recorded
// through the seam and played against a model of a flash file system that
// keeps only what was synced: a file's data once the file is fsynced, the
// directory's entries (a new file, a rename, an unlink) once the directory
// is fsynced. A cut after any call leaves the synced state plus any subset
// of the directory operations not yet synced and, of each file's unsynced
// data, none, all, its first half, or its second half over zeros (written
// out of order). Each such state is put in /var/flash and loaded with
// call_log_load's core operation, which must find a whole list: the list of
// the last save that answered CALL_LOG_OK before the cut, or of a later one
// under way. A save that answered OK is never lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <calllog.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core_list.h"
#include "file_op_seam.h"
#include "list/change_ops.h"

namespace {

using namespace calllog;
using namespace calllog::test;

constexpr const char *kDirectory = "/var/flash";
constexpr const char *kFile = "/var/flash/fx_cg";
constexpr const char *kTemporary = "/var/flash/fx_cg.tmp";

// One save of the run: its calls and its answer.
struct RecordedSave {
    std::vector<FileOp> ops;
    int result = CALL_LOG_OK;
    CallSummary calls;  // the list it saved
};

// A file's contents: what survives a cut, and the unsynced data on top of it.
struct Inode {
    std::string synced;
    std::string current;
    bool unsynced = false;
    std::string unsynced_from;  // the contents when the unsynced data began
    std::size_t first_unsynced = std::string::npos;
    std::size_t end_unsynced = 0;
};

// A directory operation not yet synced, on the file (inode) that its name
// held when it was made.
struct DirectoryOp {
    enum Kind { create, rename, unlink } kind;
    std::string name;
    std::string to;
    int inode = -1;
};

// What a cut after some call can leave in the directory: name to contents.
using FlashState = std::map<std::string, std::string>;

class FlashModel {
public:
    explicit FlashModel(const std::string &old_file) {
        Inode old;
        old.synced = old_file;
        old.current = old_file;
        inodes_.push_back(old);
        synced_names_[kFile] = 0;
        names_ = synced_names_;
    }

    void play(const FileOp &op) {
        if (op.result < 0 || !in_flash(op.path)) return;
        if (op.kind == "open") {
            open(op);
        } else if (op.kind == "write") {
            write(op);
        } else if (op.kind == "fsync") {
            fsync(op);
        } else if (op.kind == "close") {
            descriptors_.erase(op.fd);
        } else if (op.kind == "rename" || op.kind == "unlink") {
            const auto named = names_.find(op.path);
            if (named == names_.end()) return;
            pending_.push_back(DirectoryOp{op.kind == "rename" ? DirectoryOp::rename : DirectoryOp::unlink, op.path,
                                           op.to, named->second});
            apply(names_, pending_.back());
        }
    }

    // Every state a cut now can leave.
    std::vector<FlashState> cut_states() const {
        std::vector<FlashState> states;
        for (unsigned subset = 0; subset < (1u << pending_.size()); ++subset) {
            std::map<std::string, int> names = synced_names_;
            for (std::size_t k = 0; k < pending_.size(); ++k) {
                if ((subset & (1u << k)) != 0) apply(names, pending_[k]);
            }
            add_data_variants(names, states);
        }
        return states;
    }

private:
    static bool in_flash(const std::string &path) { return path.rfind(kDirectory, 0) == 0; }

    // A rename or unlink whose name does not hold its file (that file's
    // creation was not kept) does nothing.
    static void apply(std::map<std::string, int> &names, const DirectoryOp &op) {
        if (op.kind == DirectoryOp::create) {
            names.emplace(op.name, op.inode);
            return;
        }
        const auto named = names.find(op.name);
        if (named == names.end() || named->second != op.inode) return;
        names.erase(named);
        if (op.kind == DirectoryOp::rename) names[op.to] = op.inode;
    }

    void open(const FileOp &op) {
        if (op.path == kDirectory) {
            descriptors_[op.fd] = {-1, 0};
            return;
        }
        auto named = names_.find(op.path);
        int inode = named == names_.end() ? -1 : named->second;
        if (inode < 0 && (op.flags & O_CREAT) != 0) {
            inode = static_cast<int>(inodes_.size());
            inodes_.push_back(Inode{});
            pending_.push_back(DirectoryOp{DirectoryOp::create, op.path, "", inode});
            apply(names_, pending_.back());
        }
        if (inode < 0) return;
        if ((op.flags & O_TRUNC) != 0) change(inode, 0, std::string(), true);
        descriptors_[op.fd] = {inode, 0};
    }

    void write(const FileOp &op) {
        auto fd = descriptors_.find(op.fd);
        if (fd == descriptors_.end() || fd->second.inode < 0) return;
        change(fd->second.inode, fd->second.offset, op.data, false);
        fd->second.offset += op.data.size();
    }

    void fsync(const FileOp &op) {
        auto fd = descriptors_.find(op.fd);
        if (fd == descriptors_.end()) return;
        if (fd->second.inode < 0) {  // the directory: every entry so far is kept
            synced_names_ = names_;
            pending_.clear();
            return;
        }
        Inode &inode = inodes_[fd->second.inode];
        inode.synced = inode.current;
        inode.unsynced = false;
    }

    void change(int number, std::size_t offset, const std::string &data, bool truncate) {
        Inode &inode = inodes_[number];
        if (!inode.unsynced) {
            inode.unsynced = true;
            inode.unsynced_from = inode.synced;
            inode.first_unsynced = std::string::npos;
            inode.end_unsynced = 0;
        }
        if (truncate) {
            inode.current.clear();
            inode.first_unsynced = 0;
            return;
        }
        if (inode.current.size() < offset + data.size()) inode.current.resize(offset + data.size(), '\0');
        inode.current.replace(offset, data.size(), data);
        inode.first_unsynced = std::min(inode.first_unsynced, offset);
        inode.end_unsynced = std::max(inode.end_unsynced, offset + data.size());
    }

    // The contents a cut can leave of one file.
    std::vector<std::string> data_variants(const Inode &inode) const {
        if (!inode.unsynced) return {inode.synced};
        const std::string &lost = inode.unsynced_from;
        const std::string &whole = inode.current;
        const std::size_t from = inode.first_unsynced == std::string::npos ? 0 : inode.first_unsynced;
        const std::size_t half = from + (inode.end_unsynced > from ? (inode.end_unsynced - from) / 2 : 0);
        std::string first_half = whole.substr(0, half);
        std::string second_half = whole;
        for (std::size_t at = from; at < half && at < second_half.size(); ++at) second_half[at] = '\0';
        return {lost, whole, first_half, second_half};
    }

    void add_data_variants(const std::map<std::string, int> &names, std::vector<FlashState> &states) const {
        std::vector<FlashState> partial{FlashState{}};
        for (const auto &[name, inode] : names) {
            std::vector<FlashState> next;
            for (const FlashState &state : partial) {
                for (const std::string &contents : data_variants(inodes_[inode])) {
                    FlashState with = state;
                    with[name] = contents;
                    next.push_back(with);
                }
            }
            partial = next;
        }
        states.insert(states.end(), partial.begin(), partial.end());
    }

    struct Descriptor {
        int inode;  // -1: the directory
        std::size_t offset;
    };
    std::vector<Inode> inodes_;
    std::map<std::string, int> synced_names_;
    std::map<std::string, int> names_;
    std::vector<DirectoryOp> pending_;
    std::map<int, Descriptor> descriptors_;
};

// Puts a state in /var/flash.
void put_in_flash(const FlashState &state) {
    for (const char *name : {kFile, kTemporary}) {
        const auto kept = state.find(name);
        if (kept == state.end()) {
            unlink(name);
        } else {
            write_file(name, kept->second);
        }
    }
}

// How a run of saves is made: the calls it adds before each save, and the
// fault, if any, of each save.
struct SaveStep {
    uint32_t new_calls;
    int fail_kind_nth;  // 0: none; else the nth call of fail_kind fails
    const char *fail_kind;
    const char *fail_path;
    int error;
};

class PowerCut : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_STREQ(std::getenv("CALLLOG_SANDBOXED"), "1") << "must run in the sandbox";
        mkdir(kDirectory, 0755);
    }

    // Records the run, then loads every state a cut after any of its calls can
    // leave. Answers the number of distinct states.
    std::size_t check_every_cut(const std::vector<SaveStep> &steps, const std::string &scenario) {
        CoreList list;
        list.add_calls(4, 1700000000);
        EXPECT_EQ(list.save(), CALL_LOG_OK);
        unlink(kTemporary);
        const std::string old_file = read_file(kFile);
        std::vector<CallSummary> lists{summary_of(*list.shm)};

        std::vector<RecordedSave> saves;
        int64_t date = 1800000000;
        for (const SaveStep &step : steps) {
            list.add_calls(step.new_calls, date);
            date += step.new_calls;
            if (step.new_calls == 0) {  // a save of fewer calls: the oldest goes
                EXPECT_EQ(list::remove_entry(list.store(kSystemCalls), std::get<0>(summary_of(*list.shm).front())),
                          CALL_LOG_OK);
            }
            FileOpSeam seam;
            if (step.fail_kind_nth != 0) seam.fail_at(find_call(step, list), step.error);
            RecordedSave save;
            save.result = list.save(seam.table());
            save.ops = seam.ops();
            save.calls = summary_of(*list.shm);
            saves.push_back(save);
            lists.push_back(save.calls);
        }

        // Play the calls one by one; after each, every state a cut leaves.
        FlashModel model(old_file);
        std::set<std::pair<FlashState, std::size_t>> checked;
        std::map<std::string, CallSummary> loaded;  // by the list file's contents
        std::size_t acknowledged = 0;               // lists[acknowledged] is the newest answered OK
        auto check_cut = [&](std::size_t under_way, const std::string &where) {
            for (const FlashState &state : model.cut_states()) {
                if (!checked.insert({state, acknowledged}).second) continue;
                const auto file = state.find(kFile);
                ASSERT_NE(file, state.end()) << scenario << ", " << where << ": no list file";
                auto found = loaded.find(file->second);
                if (found == loaded.end()) {
                    put_in_flash(state);
                    found = loaded.emplace(file->second, calls_in_list_file()).first;
                }
                bool allowed = false;
                for (std::size_t k = acknowledged; k <= under_way && !allowed; ++k) allowed = found->second == lists[k];
                EXPECT_TRUE(allowed) << scenario << ", " << where << ": the list file holds " << found->second.size()
                                     << " calls, not the list of save " << acknowledged
                                     << (acknowledged == 0 ? " (the old file)" : "") << " or a later one";
            }
        };
        check_cut(0, "before the first save");
        for (std::size_t s = 0; s < saves.size(); ++s) {
            for (std::size_t k = 0; k < saves[s].ops.size(); ++k) {
                model.play(saves[s].ops[k]);
                check_cut(s + 1, "save " + std::to_string(s + 1) + " cut after call " + std::to_string(k + 1) + " (" +
                                     saves[s].ops[k].kind + " " + saves[s].ops[k].path + ")");
            }
            if (saves[s].result == CALL_LOG_OK) acknowledged = s + 1;
            check_cut(s + 1, "after save " + std::to_string(s + 1));
        }
        return checked.size();
    }

    // The number of the call of the save that step names, found by a dry run
    // of the same save without a fault (its calls are the same up to there).
    static int find_call(const SaveStep &step, CoreList &list) {
        const call_log_shm kept = *list.shm;
        const std::string file = read_file(kFile);
        FileOpSeam dry;
        EXPECT_EQ(list.save(dry.table()), CALL_LOG_OK);
        *list.shm = kept;
        write_file(kFile, file);
        int seen = 0;
        for (std::size_t k = 0; k < dry.ops().size(); ++k) {
            const FileOp &op = dry.ops()[k];
            if (op.kind == step.fail_kind && op.path == step.fail_path && ++seen == step.fail_kind_nth) {
                return static_cast<int>(k) + 1;
            }
        }
        ADD_FAILURE() << "the save makes no " << step.fail_kind_nth << ". " << step.fail_kind << " of "
                      << step.fail_path;
        return 0;
    }
};

TEST_F(PowerCut, EveryCutLeavesTheOldListOrTheNewOne) {
    struct Scenario {
        const char *name;
        std::vector<SaveStep> steps;
    };
    const Scenario scenarios[] = {
        {"three saves", {{3, 0, "", "", 0}, {0, 0, "", "", 0}, {2, 0, "", "", 0}}},
        {"the directory's fsync fails once",
         {{3, 0, "", "", 0}, {2, 1, "fsync", kDirectory, EIO}, {0, 0, "", "", 0}, {1, 0, "", "", 0}}},
        {"the directory cannot be opened", {{3, 0, "", "", 0}, {2, 1, "open", kDirectory, EIO}, {1, 0, "", "", 0}}},
        {"the flash fills up during a write",
         {{3, 0, "", "", 0}, {2, 1, "write", kTemporary, ENOSPC}, {1, 0, "", "", 0}}},
        {"the file's fsync fails", {{3, 0, "", "", 0}, {2, 1, "fsync", kTemporary, EIO}, {1, 0, "", "", 0}}},
        {"the rename fails", {{3, 0, "", "", 0}, {2, 1, "rename", kTemporary, EROFS}, {1, 0, "", "", 0}}},
    };
    std::size_t total = 0;
    for (const Scenario &scenario : scenarios) {
        const std::size_t states = check_every_cut(scenario.steps, scenario.name);
        std::printf("power-cut states of %s: %zu\n", scenario.name, states);
        total += states;
    }
    std::printf("power-cut states: %zu in %zu runs of saves\n", total, std::size(scenarios));
    RecordProperty("power_cut_states", static_cast<int>(total));
}

}  // namespace
