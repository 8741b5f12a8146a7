// The Keychain service against the session's real Secret Service. Run through
// with-keyring.sh, which gives the test a D-Bus session and an unlocked keyring of its own.
#include "app/qt_platform.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

using quorvane::app::QtKeychainStore;

namespace {
// The library keeps its job queue on the thread of its first use: one store per process.
QtKeychainStore& keychain() {
    static QtKeychainStore store;
    return store;
}

std::string unique_account() {
    return "test-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
}
}  // namespace

TEST(Keychain, StoresReadsAndReplacesAGenericPassword) {
    QtKeychainStore& store = keychain();
    const std::string account = unique_account();
    auto missing = store.get("com.quorvane.app", account);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE(store.set("com.quorvane.app", account, "first+key/value=="));
    auto first = store.get("com.quorvane.app", account);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->view(), "first+key/value==");

    ASSERT_TRUE(store.set("com.quorvane.app", account, "second"));
    EXPECT_EQ(store.get("com.quorvane.app", account).value()->view(), "second");
    // Another service is another entry.
    EXPECT_FALSE(store.get("com.quorvane.other", account).value().has_value());
}

TEST(Keychain, CallsFromSeveralWorkersAreServedOneByOne) {
    QtKeychainStore& store = keychain();
    const std::string account = unique_account();
    ASSERT_TRUE(store.set("com.quorvane.app", account, "shared"));
    std::vector<std::thread> workers;
    std::atomic<int> good{0};
    for (int i = 0; i < 8; ++i)
        workers.emplace_back([&] {
            auto r = store.get("com.quorvane.app", account);
            if (r && r->has_value() && (*r)->view() == "shared") ++good;
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(good.load(), 8);
}

// As in the program, the calls come from workers while the main thread runs its event loop
// (the Secret Service client delivers its answers through that loop).
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int status = 1;
    std::thread tests([&] {
        status = RUN_ALL_TESTS();
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    tests.join();
    return status;
}
