// The process's interrupt: raised from any thread (as a signal handler
// raises it), it ends the library's waits (the open of a FIFO that no one
// reads, a read from a pipe that stays empty, a write into one that no
// one empties) with ECANCELED, and every reader's calls with
// XMBOX_CANCELLED, until it is cleared. The library's threads keep the
// process's signals away from themselves.
#include "reader/system/interrupt.h"
#include "reader/parallel/worker_pool.h"
#include "reader/system/system.h"
#include "reader_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xmbox_reader_test {
namespace {

namespace sys = xmbox::internal::sys;

// Raises the interrupt from another thread a moment after the wait has
// begun (or before: the wait must end either way), and clears it once the
// call has returned.
template <typename Call>
int Interrupted(Call &&call) {
    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xmbox::interrupt();
    });
    int answer = call();
    raiser.join();
    xmbox::clearInterrupt();
    return answer;
}

class Interrupt : public ::testing::Test {
  protected:
    void TearDown() override { xmbox::clearInterrupt(); }
};

TEST_F(Interrupt, StopsEveryReaderUntilCleared) {
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
    xmbox::interrupt();
    EXPECT_TRUE(sys::Interrupted());
    try {
        reader.count();
        ADD_FAILURE() << "counted";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
    }
    try {
        xmbox::Reader::open(SamplePath(), Options());
        ADD_FAILURE() << "opened";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
    }
    std::string dir = FreshDirectory("interrupt-split");
    try {
        reader.split(dir + "/out");
        ADD_FAILURE() << "split";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
    }
    EXPECT_TRUE(Inventory(dir).empty());
    xmbox::clearInterrupt();
    EXPECT_EQ(reader.count(), 37u);
}

// Raised while a reading goes on (with no progress callback at all), it
// stops the reading at its next message.
TEST_F(Interrupt, StopsAReadingWithoutACallback) {
    for (uint32_t jobs : {1u, 3u}) {
        xmbox::ReaderOptions o = Options();
        o.jobs = jobs;
        o.chunkBytes = 1024;
        xmbox::Reader reader = xmbox::Reader::open(SamplePath(), o);
        xmbox::Message m;
        ASSERT_TRUE(reader.next(m));
        xmbox::interrupt();
        try {
            for (int i = 0; i < 40; ++i) reader.next(m);
            ADD_FAILURE() << "read on";
        } catch (const xmbox::Error &e) {
            EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
        }
        xmbox::clearInterrupt();
    }
}

TEST_F(Interrupt, WorkerThreadsKeepTheSignalsAway) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows has no signal masks";
#else
    xmbox::internal::WorkerPool pool(2);
    std::promise<bool> blocked;
    pool.Post([&] {
        sigset_t mask;
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        blocked.set_value(sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
                          sigismember(&mask, SIGHUP) == 1);
    });
    EXPECT_TRUE(blocked.get_future().get());
#endif
}

#if !defined(_WIN32)
TEST_F(Interrupt, EndsTheOpenOfAFifoThatNoOneReads) {
    std::string dir = FreshDirectory("interrupt-fifo");
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fd = -1;
    EXPECT_EQ(Interrupted([&] { return sys::OpenInPlace(fifo, &fd); }), ECANCELED);
    // Through the reader: a cancel, and nothing made.
    xmbox::Reader reader = xmbox::Reader::open(SamplePath(), Options());
    std::thread raiser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        xmbox::interrupt();
    });
    try {
        reader.extractToFile(3, fifo);
        ADD_FAILURE() << "written";
    } catch (const xmbox::Error &e) {
        EXPECT_EQ(e.kind(), xmbox::ErrorKind::cancelled);
    }
    raiser.join();
    EXPECT_EQ(Inventory(dir), std::vector<std::string>{"fifo"});
}

TEST_F(Interrupt, EndsAReadOfAnEmptyPipeAndAWriteIntoAFullOne) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    char byte = 0;
    size_t got = 0;
    EXPECT_EQ(Interrupted([&] { return sys::ReadSome(fds[0], &byte, 1, &got); }), ECANCELED);
    std::string lots(1 << 20, 'x');  // more than any pipe holds
    EXPECT_EQ(Interrupted([&] { return sys::WriteAll(fds[1], lots.data(), lots.size()); }),
              ECANCELED);
    close(fds[0]);
    close(fds[1]);
}

// A signal that reaches the waiting thread ends the wait at once, even
// with SA_RESTART, which restarts the calls it interrupts: the wait looks
// at the flag each slice.
TEST_F(Interrupt, EndsAWaitWhoseSignalHandlerRestartsCalls) {
    struct sigaction action {
    }, old{};
    action.sa_handler = [](int) { xmbox_interrupt(); };
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pthread_t waiter = pthread_self();
    std::thread signaller([waiter] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(waiter, SIGUSR1);
    });
    char byte = 0;
    size_t got = 0;
    EXPECT_EQ(sys::ReadSome(fds[0], &byte, 1, &got), ECANCELED);
    signaller.join();
    sigaction(SIGUSR1, &old, nullptr);
    close(fds[0]);
    close(fds[1]);
}
#endif

}  // namespace
}  // namespace xmbox_reader_test
