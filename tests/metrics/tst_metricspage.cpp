#include "metrics/MetricsPage.h"

#include <QTest>

using namespace sondrel;
using namespace sondrel::metrics;

namespace {

// Site 7 after three checks: 3 ms and 40 ms answers and one failure, its page found, an https certificate seen.
SiteSample checkedSite()
{
    SiteSample site;
    site.site = 7;
    site.address = QStringLiteral("  https://watch:secret@example.org/a\"b\\c  ");
    site.figures.checked(3);
    site.figures.checked(40);
    site.figures.checked(std::nullopt);
    site.figures.pageFetchMs = 250;
    site.figures.certificateExpiry = QDateTime::fromSecsSinceEpoch(1'900'000'000, Qt::UTC);
    site.pageToken = QStringLiteral(" WSOK");
    site.notifiedPingOk = false;
    return site;
}

const ProgramSample kProgram{QStringLiteral("1.2"), 5, 2, 1};
const QByteArray kLabels = R"(site="7",address="https://example.org/a\"b\\c")";

} // namespace

class TestMetricsPage : public QObject {
    Q_OBJECT
private slots:
    // The lines a scraper reads, in each format: the names each format gives a family, the site's labels (its
    // address without the login in it, escaped), cumulative buckets, and states of which exactly one is set.
    void page_holdsTheSitesFigures_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<QByteArray>("line");
        for (const bool open : {false, true}) {
            const char* format = open ? "OpenMetrics" : "text";
            const auto row = [&](const char* what, const QByteArray& line) {
                QTest::addRow("%s: %s", format, what) << open << line;
            };
            row("success", "probe_success{" + kLabels + "} 0");
            row("no trip time after a failure", "# TYPE probe_icmp_duration_seconds gauge\n# HELP probe_http");
            row("page fetch", "probe_http_duration_seconds{" + kLabels + "} 0.25");
            row("certificate", "probe_ssl_earliest_cert_expiry{" + kLabels + "} 1900000000");
            row("checks", "sondrel_checks_total{" + kLabels + "} 3");
            row("failures", "sondrel_checks_failed_total{" + kLabels + "} 1");
            row("first bucket", "sondrel_trip_time_seconds_bucket{" + kLabels + R"(,le="0.001"} 0)");
            row("bucket of 3 ms", "sondrel_trip_time_seconds_bucket{" + kLabels + R"(,le="0.005"} 1)");
            row("bucket of 40 ms", "sondrel_trip_time_seconds_bucket{" + kLabels + R"(,le="0.05"} 2)");
            row("last bucket", "sondrel_trip_time_seconds_bucket{" + kLabels + R"(,le="+Inf"} 2)");
            row("sum", "sondrel_trip_time_seconds_sum{" + kLabels + "} 0.043");
            row("count", "sondrel_trip_time_seconds_count{" + kLabels + "} 2");
            row("page found", "sondrel_page_state{" + kLabels + R"(,sondrel_page_state="WSOK"} 1)");
            row("page not off", "sondrel_page_state{" + kLabels + R"(,sondrel_page_state="off"} 0)");
            row("notified ping", "sondrel_notified_ping_ok{" + kLabels + "} 0");
            row("notified page", "sondrel_notified_page_ok{" + kLabels + "} 1");
            row("watched", "sondrel_watched_sites 1\n");
            row("outbox", "sondrel_outbox_waiting 1\n");
            row("version", R"(sondrel_build_info{version="1.2"} 1)");
            row("sent", "sondrel_emails_sent_total 5\n");
            row("failed", "sondrel_emails_failed_total 2\n");
        }
        QTest::newRow("text: counter named with its suffix")
            << false << QByteArray("# TYPE sondrel_checks_total counter");
        QTest::newRow("text: states as gauges") << false << QByteArray("# TYPE sondrel_page_state gauge");
        QTest::newRow("text: info as a gauge") << false << QByteArray("# TYPE sondrel_build_info gauge");
        QTest::newRow("OpenMetrics: counter family") << true << QByteArray("# TYPE sondrel_checks counter");
        QTest::newRow("OpenMetrics: state set") << true << QByteArray("# TYPE sondrel_page_state stateset");
        QTest::newRow("OpenMetrics: info") << true << QByteArray("# TYPE sondrel_build info");
    }
    void page_holdsTheSitesFigures()
    {
        QFETCH(bool, open);
        QFETCH(QByteArray, line);
        const QByteArray page = renderPage({checkedSite()}, kProgram, open ? Format::OpenMetrics : Format::Prometheus);
        QVERIFY2(page.contains(line), page.constData());
        QCOMPARE(page.endsWith("# EOF\n"), open);
        QVERIFY(!page.contains("secret") && !page.contains("watch:"));
    }

    // Before its first check a site has counters at zero and no latest values; the page check off is its own
    // state; every family still has its HELP and TYPE lines, each once, and the samples of one family stay
    // together, with sites in the order given.
    void page_ofSitesNotCheckedYet()
    {
        SiteSample fresh;
        fresh.site = 2;
        fresh.address = QStringLiteral("127.0.0.2");
        fresh.pageToken = QStringLiteral("     ");
        const QByteArray page = renderPage({checkedSite(), fresh}, kProgram, Format::Prometheus);
        const QByteArray labels = R"(site="2",address="127.0.0.2")";
        QVERIFY(!page.contains("probe_success{" + labels));
        QVERIFY(page.contains("sondrel_checks_total{" + labels + "} 0\n"));
        QVERIFY(page.contains("sondrel_page_state{" + labels + R"(,sondrel_page_state="off"} 1)"));
        QVERIFY(page.contains("sondrel_page_state{" + labels + R"(,sondrel_page_state="WSOK"} 0)"));
        QCOMPARE(page.count("# HELP "), 15);
        QCOMPARE(page.count("# TYPE "), 15);
        QByteArray previous;
        QList<QByteArray> families;
        for (const QByteArray& line : page.split('\n')) {
            if (line.startsWith("# TYPE "))
                families.append(line.split(' ')[2]);
        }
        QCOMPARE(QSet<QByteArray>(families.begin(), families.end()).size(), families.size());
        QVERIFY(page.indexOf("sondrel_checks_total{site=\"7\"") < page.indexOf("sondrel_checks_total{site=\"2\""));
        QVERIFY(page.indexOf("sondrel_checks_total{site=\"2\"") < page.indexOf("# HELP sondrel_checks_failed"));
    }

    void addressLabel_leavesOutTheLogin_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("label");
        QTest::newRow("plain") << "http://example.org/"
                               << "http://example.org/";
        QTest::newRow("spaces around") << "  example.org "
                                       << "example.org";
        QTest::newRow("user and password") << "http://me:pw@example.org/x"
                                           << "http://example.org/x";
        QTest::newRow("without scheme") << "me:pw@example.org"
                                        << "example.org";
        QTest::newRow("@ in the password") << "https://me:p@ss@example.org:8443/"
                                           << "https://example.org:8443/";
        QTest::newRow("@ after the host stays") << "http://example.org/a@b?c=@"
                                                << "http://example.org/a@b?c=@";
        QTest::newRow("@ in the query only") << "example.org?to=a@b"
                                             << "example.org?to=a@b";
        QTest::newRow("what looks like a scheme later") << "me:pw@host/x://y"
                                                        << "host/x://y";
        QTest::newRow("a login behind a login") << "x@http://me:pw@host/"
                                                << "http://host/";
    }
    void addressLabel_leavesOutTheLogin()
    {
        QFETCH(QString, address);
        QFETCH(QString, label);
        QCOMPARE(addressLabel(address), label);
    }
};

QTEST_GUILESS_MAIN(TestMetricsPage)
#include "tst_metricspage.moc"
