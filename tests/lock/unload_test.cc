// Unloading: a program that dlcloses the library keeps it, attached, with
// every pointer it handed out still valid, and loading it again maps no
// second copy of the segment. This program links only the dynamic loader and
// loads the library itself.
#include <calllog.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include "build_path.h"

namespace {

shmatt_t attachments_of_the_list() {
    shmid_ds status{};
    const int id = shmget(CALL_LOG_SHM_KEY, 0, 0);
    if (id < 0 || shmctl(id, IPC_STAT, &status) != 0) return 0;
    return status.shm_nattch;
}

template <typename Function>
Function symbol(void *library, const char *name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(Unload, DlcloseKeepsTheLibraryAttachedAndItsPointersValid) {
    void *library = dlopen(calllog::test::built(CALLLOG_LIBRARY_FILE), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto insert = symbol<int (*)(call_log_entry *)>(library, "call_log_create_new_entry");
    const auto view = symbol<call_log_entry *(*)(uint32_t)>(library, "call_log_get_entry_by_id_fast");
    const auto next_id = symbol<uint32_t (*)()>(library, "call_log_get_next_id");
    ASSERT_TRUE(insert != nullptr && view != nullptr && next_id != nullptr);
    call_log_entry call{};
    call.date = 1'700'000'000;
    ASSERT_EQ(insert(&call), CALL_LOG_OK);
    const call_log_entry *stored = view(call.id);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(attachments_of_the_list(), 1u);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(dlclose(library), 0);
        void *still = dlopen(calllog::test::built(CALLLOG_LIBRARY_FILE), RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(still, nullptr) << "dlclose must not unload it";
        if (still != nullptr) dlclose(still);
        EXPECT_EQ(stored->date, 1'700'000'000) << "a view handed out stays readable";
        EXPECT_EQ(next_id(), 2u);
        library = dlopen(calllog::test::built(CALLLOG_LIBRARY_FILE), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_EQ(attachments_of_the_list(), 1u) << "loading it again maps no second copy";
    }
    dlclose(library);
}

}  // namespace
