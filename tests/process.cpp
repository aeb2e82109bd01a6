// SPDX-License-Identifier: MIT
// Runs the built kavro as a process, with the standard streams and limits a test asks for.
#include "process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace {

// One counter serves all names, so no two captures in this process share a file.
std::string capture_path(const char *name) {
    static int counter = 0;
    return temp_dir() + "/" + name + std::to_string(counter++);
}

// Runs in the forked child, so a failure leaves through _exit: exit would run the parent's atexit
// handler there and remove the shared temporary directory. Status 125 tells this failure from 126,
// a failed exec.
void redirect(const std::string &path, int fd, int flags) {
    int f = open(path.c_str(), flags, 0644);
    if (f < 0) _exit(125);
    // open may return fd itself when that descriptor was free, and closing it then would undo the
    // redirection. Otherwise the extra descriptor is closed, so a standard stream that was closed
    // on purpose, and whose number open reused, ends up closed again.
    if (f != fd) {
        dup2(f, fd);
        close(f);
    }
}

// With a time limit, a run that has not ended by then is killed: a test of
// a run that would wait for ever fails instead of hanging.
run_result wait_for(pid_t pid, const std::string &out_path, const std::string &err_path,
                    std::chrono::seconds limit = {}) {
    int raw = 0;
    run_result r;
    bool reaped = false;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // A zero limit skips the loop and leaves the blocking waitpid below to do the waiting. The
    // assignment records that the child has been reaped, since its pid must not be waited for
    // twice.
    while (limit.count() > 0 && !(reaped = waitpid(pid, &raw, WNOHANG) == pid)) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The pid still belongs to the child, even if it has just ended, because it has not
            // been reaped yet.
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        usleep(10000);
    }
    // Reaps a killed run too, which then normally reports 128 + 9 = 137.
    if (!reaped) waitpid(pid, &raw, 0);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    // An empty path means that standard output was not captured. A standard error that was closed
    // has no file, and read_file gives an empty string for it.
    if (!out_path.empty()) r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// A pseudo-terminal: the test writes the keys to the master side, and the
// run reads the slave side, which the test keeps open as well so that the
// terminal's mode is set before the run starts.
struct terminal {
    int master = -1, slave = -1;
    std::string name;
    terminal() {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and
        // close-on-exec keeps the run from inheriting the master side. The slave can be opened
        // only after grantpt and unlockpt.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        const char *slave_name = nullptr;
        if (master < 0 || fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
            (slave_name = ptsname(master)) == nullptr)
            throw std::runtime_error("no pseudo-terminal");
        // Copied because ptsname returns a static buffer that a later call may overwrite.
        name = slave_name;
        slave = open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode{};
        if (slave < 0 || tcgetattr(slave, &mode) != 0) throw std::runtime_error("cannot open " + name);
        // The end-of-input key has its meaning only in canonical mode, where input is handed over
        // a line at a time.
        mode.c_lflag |= ICANON;
        mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);  // nothing reads the master's side
        mode.c_cc[VEOF] = 4;                           // Ctrl-D
        if (tcsetattr(slave, TCSANOW, &mode) != 0) throw std::runtime_error("cannot set up " + name);
    }
    ~terminal() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    // A copy would close the same two descriptors a second time.
    terminal(const terminal &) = delete;
    terminal &operator=(const terminal &) = delete;
    // A write may take only part of the keys, so the loop goes on from where the last one stopped.
    void type(const std::string &keys) const {
        for (size_t done = 0; done < keys.size();) {
            ssize_t n = write(master, keys.data() + done, keys.size() - done);
            if (n <= 0) throw std::runtime_error("cannot type at " + name);
            done += static_cast<size_t>(n);
        }
    }
};

}  // namespace

std::string kavro_binary() { return KAVRO_BINARY; }

// Any value counts, even an empty one.
bool under_valgrind() { return std::getenv("KAVRO_VALGRIND") != nullptr; }

bool under_emulator() {
#ifdef KAVRO_EMULATOR
    return true;
#else
    return false;
#endif
}

// The choice is made on the first call and kept, so a later change to the environment has no
// effect. With an emulator built in, its runner replaces the valgrind one.
std::string kavro_path() {
    static const std::string path = [] {
        std::string runner;
        if (under_valgrind()) runner = "valgrind -q --error-exitcode=99 ";
#ifdef KAVRO_EMULATOR
        runner = KAVRO_EMULATOR " ";
#endif
        if (runner.empty()) return kavro_binary();
        std::string wrapper = temp_dir() + "/kavro-wrapped";
        // exec puts the runner in the shell's place, so the exit status or signal that the test
        // sees is the runner's own; "$@" passes each argument on unsplit. Valgrind reports the
        // errors it finds as status 99.
        write_file(wrapper, "#!/bin/sh\nexec " + runner + "'" + kavro_binary() + "' \"$@\"\n");
        std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
        return wrapper;
    }();
    return path;
}

// A file that cannot be opened reads as empty, with no error.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// Every call in a process returns the same directory, made on the first.
std::string temp_dir() {
    static std::string dir = [] {
        // mkdtemp writes the final name over the X's, so it needs this writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "kavro-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        // Static so that the captureless atexit handler can reach it, and constructed before the
        // handler is registered, so that it is destroyed only after the handler has run.
        static std::string keep = pattern;
        std::atexit([] { std::filesystem::remove_all(keep); });
        return pattern;
    }();
    return dir;
}

run_result run_kavro(const std::vector<std::string> &args, const run_options &opt) {
    // Left empty when the caller names a target or "-closed", which also tells wait_for not to
    // read the output back.
    std::string out_path = opt.stdout_path.empty() ? capture_path("out") : "";
    std::string err_path = capture_path("err");
    // Everything that allocates is done before the fork: the child only
    // redirects and executes.
    std::string bin = kavro_path();
    std::string stdout_target = out_path.empty() ? opt.stdout_path : out_path;
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    // execv takes pointers to non-const char but does not change the strings; args owns them and
    // outlives the call.
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    char *no_args[] = {nullptr};
    std::optional<terminal> tty;
    // Made before the fork, so that a failure throws in the test itself and the mode is already
    // set when the child opens the slave by name.
    if (opt.on_terminal) tty.emplace();
    pid_t pid = fork();
    if (pid == 0) {
        // A terminal takes precedence over stdin_path.
        if (tty)
            redirect(tty->name, 0, O_RDONLY | O_NOCTTY);
        else if (opt.stdin_path.empty())
            close(0);
        else
            redirect(opt.stdin_path, 0, O_RDONLY);
        if (opt.stdout_path == "-closed")
            close(1);
        else
            redirect(stdout_target, 1, O_WRONLY | O_CREAT | O_TRUNC);
        if (opt.close_stderr)
            close(2);
        else
            redirect(err_path, 2, O_WRONLY | O_CREAT | O_TRUNC);
        // Set last, after the redirections, and kept across execv. With the hard limit lowered as
        // well, an unprivileged run cannot raise it again.
        if (opt.address_limit > 0) {
            rlimit lim{static_cast<rlim_t>(opt.address_limit), static_cast<rlim_t>(opt.address_limit)};
            setrlimit(RLIMIT_AS, &lim);
        }
        // Returns only on failure, which the next line turns into status 126.
        execv(bin.c_str(), opt.empty_argv ? no_args : argv.data());
        _exit(126);
    }
    if (!tty) return wait_for(pid, out_path, err_path);
    // Keys typed before the run reads them wait in the terminal's input queue.
    tty->type(opt.typed);
    // Far past any run of a few keys on a loaded machine, so that only a run
    // that would wait for ever reaches it.
    return wait_for(pid, out_path, err_path, std::chrono::seconds(600));
}

// The command finds the program under test as "$KAVRO", wrapper included, and reads end of input
// at once from standard input. There is no time limit, so a command that hangs also hangs the
// test.
run_result run_shell(const std::string &command) {
    std::string out_path = capture_path("out"), err_path = capture_path("err");
    std::string bin = kavro_path();
    pid_t pid = fork();
    if (pid == 0) {
        redirect("/dev/null", 0, O_RDONLY);
        redirect(out_path, 1, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(err_path, 2, O_WRONLY | O_CREAT | O_TRUNC);
        setenv("KAVRO", bin.c_str(), 1);
        execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(126);
    }
    return wait_for(pid, out_path, err_path);
}
