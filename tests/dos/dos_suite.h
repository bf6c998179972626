// One DOSBox session shared by all the tests of a DOS suite (DOSBox takes
// a second or more to start). The suite's prepare() puts its files on C:
// and lists its commands; the session runs when the first test needs it,
// once, and every test reads what the run left on C:.
//
//   struct Loads {
//       static constexpr const char *TAG = "dosload";
//       static void prepare(DosSuiteRun &r) {
//           r.put_program("WAV.COM", WAVCOM_FILE);
//           r.program("C:\\WAV.COM L1.WAV > L1.OUT", "L1.ST");
//       }
//   };
//   class DosLoading : public DosSuite<Loads, testing::TestWithParam<Load>> {};
//   TEST_P(DosLoading, X) { EXPECT_EQ(session().status("L1.ST"), 1) << trouble(); }
//
// Suites that name the same preparation share its one session.
#ifndef TESTS_DOS_SUITE_H
#define TESTS_DOS_SUITE_H

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dosbox_session.h"

class DosSuiteRun {
public:
    explicit DosSuiteRun(const std::string &tag) : session_(tag), tag_(tag) {}

    DosboxSession &session() { return session_; }

    // Puts a program built by this tree on C:; a missing one fails every test.
    void put_program(const std::string &dos_name, const std::string &host_file)
    {
        if (!session_.put_file(dos_name, host_file))
            fail(dos_name + " was not built (" + host_file +
                 "): the DOS build needs g++ -m16 (scripts/install-deps installs g++-multilib)");
    }
    void command(const std::string &line) { commands_.push_back(line); }
    // A command that runs a program, with its exit status kept in status_file.
    void program(const std::string &line, const std::string &status_file)
    {
        commands_.push_back(line);
        commands_.push_back(DosboxSession::status_call(status_file));
    }
    // The session cannot be set up; the first reason is kept.
    void fail(const std::string &why)
    {
        if (setup_error_.empty())
            setup_error_ = why;
    }
    void set_time_limit(int seconds) { time_limit_ = seconds; }

    // Runs the commands, unless the set-up failed.
    void run()
    {
        if (!setup_error_.empty())
            return;
        result_ = session_.run(commands_, time_limit_);
        std::cout << "[ DOSBox   ] " << tag_ << ": " << result_.seconds << " s"
                  << (result_.error.empty() ? "" : " (" + result_.error + ")") << std::endl;
    }

    const std::string &setup_error() const { return setup_error_; }
    // How the run went wrong, with the end of DOSBox's log, or "".
    std::string trouble() const
    {
        if (result_.ran)
            return "";
        const std::string &log = result_.log;
        return "\n" + result_.error + "; DOSBox said:\n" +
               (log.size() > 2000 ? "..." + log.substr(log.size() - 2000) : log);
    }

private:
    DosboxSession session_;
    std::string tag_;
    std::vector<std::string> commands_;
    std::string setup_error_;
    int time_limit_ = 120;
    DosboxRun result_;
};

// The run of a preparation, prepared and run the first time it is asked
// for; it lasts to the end of the program.
template <class Prep> DosSuiteRun &shared_run()
{
    static std::unique_ptr<DosSuiteRun> r;
    if (!r) {
        r.reset(new DosSuiteRun(Prep::TAG));
        Prep::prepare(*r);
        r->run();
    }
    return *r;
}

template <class Prep, class Base = testing::Test> class DosSuite : public Base {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shared_run<Prep>().setup_error().empty()) << shared_run<Prep>().setup_error();
    }
    static DosboxSession &session() { return shared_run<Prep>().session(); }
    static std::string trouble() { return shared_run<Prep>().trouble(); }
};

#endif
