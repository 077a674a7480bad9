// SPDX-License-Identifier: GPL-3.0-or-later
// Decoding in worker processes: a worker that crashes, hangs or exhausts its memory costs one file,
// the sandbox holds, and the answers are those of decoding in process.

#include "core/AppModel.h"
#include "core/Messages.h"
#include "decoder/DecoderPool.h"
#include "support/FakeHttpServer.h"
#include "support/ImportWait.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Child processes that died and were never waited for.
int zombies()
{
    int count = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        QFile stat(QString::fromStdString((entry.path() / "stat").native()));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> fields = stat.readAll().split(')').value(1).split(' ');
        count += fields.size() > 3 && fields[1] == "Z" && fields[2].toInt() == ::getpid();
    }
    return count;
}

DecoderPool::Options quick(std::chrono::milliseconds deadline = 3s)
{
    DecoderPool::Options options;
    options.decodeDeadline = deadline;
    options.dateDeadline = deadline;
    return options;
}

} // namespace

class TestDecoderPool : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    fs::path file(const char* name) const
    {
        return fs::path(QFile::encodeName(m_dir.path()).toStdString()) / name;
    }

private slots:
    void initTestCase()
    {
        if (!MediaFixtures::hasTool(u"ffmpeg"_s) || !MediaFixtures::hasTool(u"exiv2"_s))
            QSKIP("ffmpeg and exiv2 make the test media");
        // Read by the workers: these names make them fail on purpose.
        qputenv("VELMORA_DECODER_FAULT", "abort:abort-me,hang:hang-me,allocate:allocate-me");
        const QString photo = m_dir.filePath(u"photo.jpg"_s);
        QVERIFY(MediaFixtures::makeJpeg(photo, 320, 240));
        QVERIFY(MediaFixtures::setExif(photo,
            { u"Exif.Photo.DateTimeOriginal 2026:09:18 14:03:12"_s,
                u"Exif.GPSInfo.GPSLatitude 30/1 30/1 0/1"_s,
                u"Exif.GPSInfo.GPSLongitude 104/1 3/1 36/1"_s }));
        QVERIFY(MediaFixtures::makeClip(m_dir.filePath(u"clip.mp4"_s), 0.6,
            { u"-metadata"_s, u"creation_time=2026-09-18T06:03:12Z"_s, u"-metadata"_s,
                u"location=+31.2304+121.4737/"_s }));
        const QString xmp = m_dir.filePath(u"xmp.jpg"_s);
        QVERIFY(MediaFixtures::makeJpeg(xmp)
            && MediaFixtures::setExif(xmp, { u"Xmp.xmp.CreateDate 2026-09-18T14:03:12"_s }));
        for (const char* name : { "abort-me.jpg", "hang-me.jpg", "allocate-me.jpg", "caf\xe9.jpg" })
            fs::copy_file(file("photo.jpg"), file(name));
        QCOMPARE(::mkfifo(file("fifo.mp4").c_str(), 0600), 0);
        QCOMPARE(::mkfifo(file("zone-fifo").c_str(), 0600), 0);
        QFile(m_dir.filePath(u"empty.jpg"_s)).open(QIODevice::WriteOnly);
    }

    void cleanupTestCase()
    {
        // QDir cannot name a file whose name is not UTF-8, so it could not remove it.
        std::error_code error;
        fs::remove(file("caf\xe9.jpg"), error);
    }

    void failureCostsOnlyItsFile_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("deadlineSeconds");
        QTest::newRow("crash") << "abort-me.jpg"_ba << 3;
        QTest::newRow("hang, killed at the deadline") << "hang-me.jpg"_ba << 1;
        // A deadline so long that only the address space limit can end it.
        QTest::newRow("memory without bound") << "allocate-me.jpg"_ba << 600;
    }

    void failureCostsOnlyItsFile()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, deadlineSeconds);
        DecoderPool pool(quick(std::chrono::seconds(deadlineSeconds)));
        QVERIFY(pool.isIsolated());
        const fs::path bad = file(name.constData());
        QVERIFY(pool.decode({ bad, MediaKind::Photo }).frames.isEmpty());
        QCOMPARE(pool.decode({ file("photo.jpg"), MediaKind::Photo }).frames.size(), 1);

        const std::vector<std::optional<FileDates::CaptureDate>> dates
            = pool.captureDates({ { file("photo.jpg"), MediaKind::Photo }, { bad, MediaKind::Photo },
                { file("clip.mp4"), MediaKind::Video }, { file("photo.jpg"), MediaKind::Photo } });
        QCOMPARE(dates.size(), size_t(4));
        QVERIFY(dates[0] && dates[2] && dates[3]);
        QVERIFY(!dates[1]);
        QCOMPARE(zombies(), 0);
    }

    void sandboxRefusesEscapes()
    {
        // A key the worker must not inherit, and files it must not read: a private key and settings.
        qputenv("VELMORA_API_KEY", "sk-secret");
        QVERIFY(MediaFixtures::place(m_dir.filePath(u"id_ed25519"_s), "-----BEGIN OPENSSH PRIVATE KEY-----"));
        QVERIFY(
            MediaFixtures::place(m_dir.filePath(u"probe-settings.json"_s), "{\"apiKey\": \"sk-secret\"}"));
        DecoderPool pool(quick());
        const fs::path target = file("written.txt");
        std::optional<DecoderProtocol::SandboxReport> report = pool.probeSandbox(
            target, { file("id_ed25519"), file("probe-settings.json") }, file("photo.jpg"));
        qunsetenv("VELMORA_API_KEY");
        QVERIFY(report);
        QCOMPARE(report->inetSocket, EACCES);
        QCOMPARE(report->unixSocket, EACCES);
        QCOMPARE(report->fileWrite, EACCES);
        QCOMPARE(report->fileReads, QList<qint32>({ EACCES, EACCES }));
        QCOMPARE(report->exec, EPERM);
        QCOMPARE(report->fork, EPERM);
        QCOMPARE(report->signalParent, EPERM);
        QCOMPARE(report->perfEvent, EPERM);
        QCOMPARE(report->bpf, EPERM);
        QCOMPARE(report->flock, EPERM);
        QCOMPARE(report->setFileFlags, EPERM);
        QCOMPARE(report->ioctl, ENOTTY);
        // Only the time zone, which the tests set, besides what libvips sets for itself.
        report->environment.removeAll("VIPSHOME");
        QCOMPARE(report->environment, QByteArrayList({ "TZ" }));
        QVERIFY(!fs::exists(target));
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY(report->addressSpaceLimit != RLIM_INFINITY);
#endif
    }

    // A worker taken over by a file answers with hostile values: the item fails, nothing hangs.
    void hostileWorkerCostsOnlyItsFile_data()
    {
        QTest::addColumn<QByteArray>("worker");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<bool>("dated");
        QTest::newRow("sound values") << ""_ba
                                      << "sound"_ba << true << true;
        QTest::newRow("NaN coordinate") << ""_ba
                                        << "nan"_ba << false << true;
        QTest::newRow("picture of 3.6 gigapixels") << ""_ba
                                                   << "huge"_ba << false << true;
        QTest::newRow("montage not its picture's size") << ""_ba
                                                        << "montage"_ba << false << true;
        QTest::newRow("length over the bound") << ""_ba
                                               << "oversized"_ba << false << false;
        QTest::newRow("zone id leading to a FIFO") << ""_ba
                                                   << "zone"_ba << true << false;
        QTest::newRow("date in the year 9000") << ""_ba
                                               << "far-date"_ba << true << false;
        QTest::newRow("other protocol version") << "-v1"_ba
                                                << "sound"_ba << false << false;
        QTest::newRow("sandbox not in force") << "-unconfined"_ba
                                              << "sound"_ba << false << false;
    }

    void hostileWorkerCostsOnlyItsFile()
    {
        QFETCH(QByteArray, worker);
        QFETCH(QByteArray, name);
        QFETCH(bool, decodes);
        QFETCH(bool, dated);
        const fs::path executable = file(QByteArray("hostile" + worker).constData());
        std::error_code error;
        fs::create_symlink(HOSTILE_WORKER, executable, error);
        DecoderPool::Options options = quick(30s);
        options.executable = executable;
        DecoderPool pool(options);
        const fs::path input = file(QByteArray(name + ".jpg").constData());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(pool.decode({ input, MediaKind::Photo }).frames.size(), decodes ? 1 : 0);
        QCOMPARE(pool.captureDates({ { input, MediaKind::Photo } }).front().has_value(), dated);
        QVERIFY(timer.elapsed() < 10'000);
    }

    // Whatever a file is, the worker answers as decoding in this process does.
    void answersAsInProcess_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<MediaKind>("kind");
        QTest::addColumn<int>("frames");
        QTest::newRow("clip") << "clip.mp4"_ba << MediaKind::Video << 3;
        QTest::newRow("photo") << "photo.jpg"_ba << MediaKind::Photo << 1;
        QTest::newRow("photo dated in XMP") << "xmp.jpg"_ba << MediaKind::Photo << 1;
        QTest::newRow("name not UTF-8") << "caf\xe9.jpg"_ba << MediaKind::Photo << 1;
        QTest::newRow("FIFO named .mp4") << "fifo.mp4"_ba << MediaKind::Video << 0;
        QTest::newRow("empty photo") << "empty.jpg"_ba << MediaKind::Photo << 0;
        QTest::newRow("missing") << "missing.mp4"_ba << MediaKind::Video << 0;
    }

    void answersAsInProcess()
    {
        QFETCH(QByteArray, name);
        QFETCH(MediaKind, kind);
        QFETCH(int, frames);
        DecoderPool pool(quick());
        DecoderPool::Options local;
        local.decodeHere = DecodeJobs::decode;
        local.dateHere = DecodeJobs::captureDate;
        DecoderPool here(local);
        for (const bool inspect : { false, true }) {
            const DecodeRequest request { file(name.constData()), kind, 3, 1280, 0.8, inspect };
            const Decoded there = pool.decode(request);
            const Decoded expected = here.decode(request);
            QCOMPARE(there.frames.size(), frames);
            QCOMPARE(there.frames.size(), expected.frames.size());
            QCOMPARE(there.coordinate.has_value(), expected.coordinate.has_value());
            if (there.coordinate)
                QCOMPARE(*there.coordinate, *expected.coordinate);
            QCOMPARE(there.durationSeconds, expected.durationSeconds);
            QCOMPARE(there.montage.has_value(), expected.montage.has_value());
        }
        const std::vector<DatedFile> files { { file(name.constData()), kind } };
        const std::optional<FileDates::CaptureDate> date = pool.captureDates(files).front();
        const std::optional<FileDates::CaptureDate> expected = here.captureDates(files).front();
        QCOMPARE(date.has_value(), expected.has_value());
        if (date) {
            QCOMPARE(date->instant, expected->instant);
            QCOMPARE(date->instant.timeSpec(), expected->instant.timeSpec());
            QCOMPARE(date->source, expected->source);
        }
    }

    void shutdownReleasesCallers()
    {
        DecoderPool pool(quick(10min));
        auto call = std::async(std::launch::async, [&] {
            return pool.decode({ file("hang-me.jpg"), MediaKind::Photo });
        });
        QTest::qWait(300);
        pool.shutdown();
        QCOMPARE(call.wait_for(60s), std::future_status::ready);
        QVERIFY(call.get().frames.isEmpty());
        QVERIFY(pool.decode({ file("photo.jpg"), MediaKind::Photo }).frames.isEmpty());
    }

    // A window closed while a worker is busy: the program ends at once rather than at the deadline.
    void quitDuringDecoding()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"VELMORA_DECODER_FAULT"_s, u"hang:hang-me:decode"_s);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral(DECODER_QUIT_CHILD),
            { m_dir.filePath(u"hang-me.jpg"_s), m_dir.filePath(u"quit-settings.json"_s) });
        // Far less than the minute the worker would be given.
        QVERIFY(child.waitForFinished(20'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // The whole run through the process's own pool: the file that crashes its decoder fails alone.
    void crashingFileLeavesTheOthersAnalysed()
    {
        FakeHttpServer server;
        QVERIFY(server.listen());
        const QJsonObject reply { { u"model"_s, u"qwen2.5vl:7b"_s },
            { u"response"_s, u"{\"content\": \"测试画面\"}"_s }, { u"done"_s, true } };
        server.on(u"/api/generate"_s, FakeHttpServer::Response::json(200, QJsonDocument(reply).toJson()));
        AppModel model(m_dir.filePath(u"settings.json"_s));
        model.settings().ollamaEndpoint = server.url().toString();
        model.settings().mediaTargetRaw = u"both"_s;
        QVERIFY(importAndWait(model, { file("clip.mp4"), file("abort-me.jpg"), file("photo.jpg") }));
        QCOMPARE(model.items().size(), 3);
        model.analyzeAll();
        QVERIFY(QTest::qWaitFor([&] { return !model.isBusy(); }, 120'000));
        const QList<VideoItem>& items = model.items();
        QCOMPARE(items.at(0).status, VideoItem::Status::Analyzed);
        QCOMPARE(items.at(1).status, VideoItem::Status::Error);
        QCOMPARE(items.at(1).analysisText, Messages::UnreadablePhoto);
        QCOMPARE(items.at(2).status, VideoItem::Status::Analyzed);
    }
};

QTEST_GUILESS_MAIN(TestDecoderPool)
#include "TestDecoderPool.moc"
