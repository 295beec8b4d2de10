// The window's hand-off socket: in the user's private runtime folder, given to no one of
// another user, removed when the program ends, and taken over from a program that ended
// without removing it.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <csignal>
#include <future>

#include <sys/stat.h>
#include <unistd.h>

#include "app/app_test_env.h"
#include "app/single_instance.h"

namespace {

// The mode bits of APath itself (a link is not followed); -1 when it does not exist.
int ModeOf(const QString& APath) {
  struct stat st {};
  if (::lstat(QFile::encodeName(APath).constData(), &st) != 0)
    return -1;
  return static_cast<int>(st.st_mode & 07777);
}

bool IsSocket(const QString& APath) {
  struct stat st {};
  return ::lstat(QFile::encodeName(APath).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The window program started on the test's settings and runtime folders, headless.
struct TWindowProgram {
  QProcess process;

  explicit TWindowProgram(const TTestHome& AEnv, const QStringList& AArguments = {}) {
    process.setProcessEnvironment(AEnv.ProgramEnvironment());
    process.start(VARNOSK_BINARY, AArguments);
  }
  ~TWindowProgram() {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }
  // Waits until the program's socket is there.
  bool Listening(const QString& AName) {
    return process.waitForStarted() &&
           QTest::qWaitFor(
               [&] { return IsSocket(AName) || process.state() == QProcess::NotRunning; }, 30000) &&
           process.state() == QProcess::Running;
  }
  bool EndBy(int ASignal) {
    ::kill(static_cast<pid_t>(process.processId()), ASignal);
    return process.waitForFinished(30000);
  }
};

// A later start's hand-off made on another thread, while this one serves the window.
bool HandOffAside(const QStringList& APaths, uid_t AUser = ::getuid()) {
  auto handedOff =
      std::async(std::launch::async, [=] { return TSingleInstance::HandOff(APaths, 5000, AUser); });
  static_cast<void>(QTest::qWaitFor(
      [&] { return handedOff.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
      20000));
  return handedOff.get();
}

// Sets or unsets an environment variable for its lifetime, and puts it back.
class TEnvironmentValue {
public:
  TEnvironmentValue(const char* AName, const std::optional<QByteArray>& AValue) : name_(AName) {
    if (qEnvironmentVariableIsSet(AName))
      old_ = qgetenv(AName);
    Set(AValue);
  }
  ~TEnvironmentValue() { Set(old_); }

private:
  void Set(const std::optional<QByteArray>& AValue) {
    if (AValue)
      qputenv(name_, *AValue);
    else
      qunsetenv(name_);
  }
  const char* name_;
  std::optional<QByteArray> old_;
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

private slots:
  // With XDG_RUNTIME_DIR set (the fixture sets it), the socket is there, named after the
  // settings folder.
  void theSocketLiesInTheRuntimeFolder() {
    TTestHome env;
    const QString name = TSingleInstance::ServerName();
    QCOMPARE(QFileInfo(name).path(), env.runtime.path());
    QVERIFY(QFileInfo(name).fileName().startsWith("varnosk-"));
    TSingleInstance instance;
    QVERIFY(instance.Listen());
    QVERIFY(IsSocket(name));
  }

  // Without a usable XDG_RUNTIME_DIR the socket goes to "varnosk-UID" in the temporary folder,
  // made or closed to mode 0700; a folder of that name that is not the user's own is not used,
  // and then no window listens and no start hands off.
  void withoutARuntimeFolderAFolderOfTheUsersOwn_data() {
    QTest::addColumn<QString>("runtime");   // XDG_RUNTIME_DIR: "unset", "relative", "open"
    QTest::addColumn<QString>("existing");  // varnosk-UID before: "none", "open", "link", "other"
    QTest::addColumn<bool>("usable");
    const struct {
      const char* name;
      const char* runtime;
      const char* existing;
      bool usable;
    } rows[] = {
        {"unset, made", "unset", "none", true},
        {"relative, made", "relative", "none", true},
        {"open to others, made", "open", "none", true},
        {"unset, an open one closed", "unset", "open", true},
        {"unset, a link refused", "unset", "link", false},
        {"unset, another user's refused", "unset", "other", false},
    };
    for (const auto& r : rows)
      QTest::newRow(r.name) << QString(r.runtime) << QString(r.existing) << r.usable;
  }
  void withoutARuntimeFolderAFolderOfTheUsersOwn() {
    QFETCH(QString, runtime);
    QFETCH(QString, existing);
    QFETCH(bool, usable);
    TTestHome env;
    QTemporaryDir temp;
    const TEnvironmentValue tmpdir("TMPDIR", temp.path().toUtf8());
    const QString openRuntime = env.home.path() + "/run";
    QVERIFY(QDir().mkpath(openRuntime));
    QVERIFY(::chmod(QFile::encodeName(openRuntime).constData(), 0755) == 0);
    std::optional<QByteArray> runtimeValue;
    if (runtime == "relative")
      runtimeValue = "run";
    else if (runtime == "open")
      runtimeValue = openRuntime.toUtf8();
    const TEnvironmentValue xdg("XDG_RUNTIME_DIR", runtimeValue);
    const QString own = temp.path() + QString("/varnosk-%1").arg(::getuid());
    const QByteArray ownPath = QFile::encodeName(own);
    if (existing == "open") {
      QVERIFY(::mkdir(ownPath.constData(), 0777) == 0);
      QVERIFY(::chmod(ownPath.constData(), 0777) == 0);
    } else if (existing == "link") {
      QVERIFY(QFile::link(env.home.path(), own));
    } else if (existing == "other") {
      QVERIFY(::mkdir(ownPath.constData(), 0700) == 0);
      if (::chown(ownPath.constData(), ::getuid() + 1, ::getgid()) != 0)
        QSKIP("only the superuser can give a folder to another user");
    }

    TSingleInstance instance;
    if (!usable) {
      QCOMPARE(TSingleInstance::RuntimeFolder(), QString());
      QCOMPARE(TSingleInstance::ServerName(), QString());
      QVERIFY(!instance.Listen());
      QVERIFY(!TSingleInstance::HandOff({}, 1000));
      QCOMPARE(QDir(env.home.path()).entryList(QDir::System | QDir::NoDotAndDotDot), QStringList());
      return;
    }
    QCOMPARE(TSingleInstance::RuntimeFolder(), own);
    QCOMPARE(ModeOf(own), 0700);
    QCOMPARE(QFileInfo(own).ownerId(), ::getuid());
    QCOMPARE(QFileInfo(TSingleInstance::ServerName()).path(), own);
    QVERIFY(instance.Listen());
    QVERIFY(IsSocket(TSingleInstance::ServerName()));
    QCOMPARE(QDir(openRuntime).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
  }

  // The files go only to a window of the same user, and a window takes them only from a start
  // of its user: a user told apart by the check gets nothing, either way round.
  void anotherUserGetsNothing_data() {
    QTest::addColumn<bool>("windowExpectsAnother");
    QTest::addColumn<bool>("startExpectsAnother");
    QTest::addColumn<bool>("handedOff");
    QTest::newRow("same user") << false << false << true;
    QTest::newRow("the window runs as another user") << false << true << false;
    QTest::newRow("the start runs as another user") << true << false << false;
  }
  void anotherUserGetsNothing() {
    QFETCH(bool, windowExpectsAnother);
    QFETCH(bool, startExpectsAnother);
    QFETCH(bool, handedOff);
    TTestHome env;
    const uid_t another = ::getuid() + 1;
    TSingleInstance window(nullptr, windowExpectsAnother ? another : ::getuid());
    QVERIFY(window.Listen());
    QSignalSpy received(&window, &TSingleInstance::PathsReceived);
    const QStringList paths = {env.home.path() + "/a.wav"};
    QCOMPARE(HandOffAside(paths, startExpectsAnother ? another : ::getuid()), handedOff);
    QTest::qWait(100);
    QCOMPARE(received.size(), handedOff ? 1 : 0);
    if (handedOff)
      QCOMPARE(received.first().first().toStringList(), paths);
  }

  // The socket goes with the window: when it is closed, and when a signal ends the program.
  void theSocketGoesWhenTheProgramEnds_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
  }
  void theSocketGoesWhenTheProgramEnds() {
    QFETCH(int, signal);
    TTestHome env;
    const QString name = TSingleInstance::ServerName();
    {
      TSingleInstance instance;
      QVERIFY(instance.Listen());
      QVERIFY(IsSocket(name));
    }
    QVERIFY(!QFileInfo::exists(name));

    TWindowProgram program(env);
    QVERIFY(program.Listening(name));
    QVERIFY(program.EndBy(signal));
    QCOMPARE(program.process.exitStatus(), QProcess::CrashExit);  // the signal still ends it
    QVERIFY(!QFileInfo::exists(name));
    QCOMPARE(QDir(env.runtime.path()).entryList(QDir::System | QDir::NoDotAndDotDot),
             QStringList());
  }

  // The socket of a program that was killed is taken over by the next window, whose later
  // starts then hand their files to it; a window that still answers keeps its socket.
  void aStaleSocketIsReplaced() {
    TTestHome env;
    const QString name = TSingleInstance::ServerName();
    {
      TWindowProgram killed(env);
      QVERIFY(killed.Listening(name));
      QVERIFY(killed.EndBy(SIGKILL));
    }
    QVERIFY(IsSocket(name));  // left behind

    TSingleInstance window;
    QVERIFY(window.Listen());
    QSignalSpy received(&window, &TSingleInstance::PathsReceived);
    const QString file = env.home.path() + "/a.wav";
    TWindowProgram later(env, {file});
    QVERIFY(later.process.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(later.process.state(), QProcess::NotRunning, 30000);
    QCOMPARE(later.process.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 1, 5000);
    QCOMPARE(received.first().first().toStringList(), QStringList({file}));

    TSingleInstance second;
    QVERIFY(!second.Listen());
    QVERIFY(HandOffAside({file}));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
  }
};

QTEST_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
