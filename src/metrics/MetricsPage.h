#pragma once

#include "core/RunFigures.h"
#include "platform/MetricsServer.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace sondrel::core {
class MonitorHub;
}

namespace sondrel::metrics {

using Format = platform::MetricsServer::Format;

// One watched site as the metrics page shows it.
struct SiteSample {
    int site = 0;    // the saved site; 0 for a window's fields that are no saved site
    QString address; // the web address as entered
    core::RunFigures figures;
    QString pageToken;          // the latest check's page token, five blanks while the page check is off
    bool notifiedPingOk = true; // the states the notification decision last acted on
    bool notifiedPageOk = true;
};

// What the page shows of the program as a whole.
struct ProgramSample {
    QString version;
    quint64 emailsSent = 0;
    quint64 emailsFailed = 0;
    int outboxWaiting = 0;
};

// The page in the Prometheus text format or in OpenMetrics: every family with its HELP and TYPE lines, each site's
// samples labelled with its number and address. Values not known yet (no check so far, no page fetched) are left
// out rather than made up.
QByteArray renderPage(const std::vector<SiteSample>& sites, const ProgramSample& program, Format format);

// The samples of every run going on in the hub, by site number, and of its notification queue.
std::vector<SiteSample> sampleSites(const core::MonitorHub& hub);
ProgramSample sampleProgram(core::MonitorHub& hub, const QString& version);

// The address as a label shows it: without spaces around it, and without the user name and password that an
// address such as http://user:secret@host/ carries.
QString addressLabel(const QString& webAddress);

} // namespace sondrel::metrics
