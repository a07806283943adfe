// The report download: the one operation of ApiRest with a protocol and reporting of its own.

#include "base/console.h"
#include "base/desktop.h"
#include "base/protocol/service_status.h"
#include "base/whole_file.h"
#include "helpers/api_rest.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTimer>

#include <memory>

namespace {
constexpr qsizetype kBinaryPreviewChars = 200;
// A body up to this size that is UTF-8 text is printed whole; of a larger one, or one that is
// not text, only the start is read and printed, with the size.
constexpr qint64 kWholePreviewBytes = 64 * 1024;
// The file is written from the downloaded copy a block per turn of the event loop.
constexpr qint64 kCopyBlockBytes = 1024 * 1024;

bool isJsonContentType(const QByteArray &contentType) {
    const QByteArray mime = contentType.split(';').constFirst().trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

// The answer's body as it was read: nothing (an empty JSON answer), a JSON value, or raw bytes
// that are kept exactly as received, so that a binary document survives the download. The
// bytes go into a temporary file as they arrive, whatever their size, and from there into the
// file the user chooses.
struct ReportBody {
    enum class Kind { Nothing, Json, Bytes };
    Kind kind = Kind::Nothing;
    Json json;
    std::shared_ptr<QTemporaryFile> bytes; // open, or never opened when no body came
};

ApiResult<ReportBody> readBody(const RawAnswer &answer, std::shared_ptr<QTemporaryFile> bytes) {
    if (!isJsonContentType(answer.contentType))
        return ReportBody{ReportBody::Kind::Bytes, {}, std::move(bytes)};
    if (answer.body.isEmpty())
        return ReportBody{};
    // JSON text is UTF-8 unless the answer names another charset.
    const QByteArray contentType = ApiProtocol::charsetOf(answer.contentType).isEmpty()
                                       ? QByteArrayLiteral("application/json; charset=utf-8")
                                       : answer.contentType;
    const ApiResult<QString> text = ApiProtocol::decodeBody(contentType, answer.body);
    if (!text.isOk())
        return text.error();
    const ApiResult<Json> json = ApiProtocol::parseJson(text.value());
    if (!json.isOk())
        return json.error();
    return ReportBody{ReportBody::Kind::Json, json.value(), {}};
}

QString kindName(const ReportBody &body) {
    switch (body.kind) {
    case ReportBody::Kind::Nothing:
        return QStringLiteral("nada");
    case ReportBody::Kind::Bytes:
        return QStringLiteral("texto");
    case ReportBody::Kind::Json:
        break;
    }
    switch (body.json.type()) {
    case Json::value_t::object:
        return QStringLiteral("objeto JSON");
    case Json::value_t::array:
        return QStringLiteral("lista JSON");
    case Json::value_t::string:
        return QStringLiteral("texto");
    case Json::value_t::null:
        return QStringLiteral("nada");
    default:
        return QStringLiteral("valor JSON");
    }
}

// The body for the "Respuesta: " line. Bytes that are not UTF-8 text (a PDF), or too many to
// print, are shown as their first characters and their size rather than flooding the console;
// only those are read and decoded.
QString consoleText(const ReportBody &body) {
    switch (body.kind) {
    case ReportBody::Kind::Nothing:
        return QStringLiteral("null");
    case ReportBody::Kind::Json:
        return body.json.is_string()
                   ? QString::fromStdString(body.json.get_ref<const std::string &>())
                   : QString::fromStdString(
                         body.json.dump(-1, ' ', false, Json::error_handler_t::replace));
    case ReportBody::Kind::Bytes:
        break;
    }
    QTemporaryFile &file = *body.bytes;
    const qint64 size = file.isOpen() ? file.size() : 0;
    const bool whole = size <= kWholePreviewBytes;
    // A character takes at most 4 bytes in UTF-8.
    const QByteArray start =
        file.isOpen() && file.seek(0) ? file.read(whole ? size : kBinaryPreviewChars * 4) : "";
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(start);
    if (whole && !decoder.hasError())
        return text;
    return QStringLiteral("%1… (%2 bytes)").arg(text.left(kBinaryPreviewChars)).arg(size);
}

// What goes into the file: only text counts; of a JSON answer only a JSON string is text.
std::optional<QString> notText(const ReportBody &body) {
    if (body.kind == ReportBody::Kind::Bytes ||
        (body.kind == ReportBody::Kind::Json && body.json.is_string()))
        return std::nullopt;
    return QStringLiteral("the answer is a %1, not a text to save").arg(kindName(body));
}

using Saved = std::function<void(const std::optional<QString> &problem)>;

// Writes the report into the file at `path` through a temporary file beside it that replaces
// the target only once complete, so a failure leaves an earlier file intact and no partial file
// behind. Bytes are copied a block per turn of the event loop, so that a large report never
// holds the window up; quitting meanwhile drops the temporary file.
class ReportWriter final : public QObject {
public:
    ReportWriter(const QString &path, std::shared_ptr<const ReportBody> report, Saved saved)
        : QObject(QCoreApplication::instance())
        , m_file(path)
        , m_report(std::move(report))
        , m_saved(std::move(saved)) {
        connect(&m_turn, &QTimer::timeout, this, &ReportWriter::copyBlock);
    }

    void start() {
        if (!m_file.open(QIODevice::WriteOnly))
            return end(saveFailureReason(m_file.fileName(), m_file, false));
        if (m_report->kind == ReportBody::Kind::Json) {
            const std::string &text = m_report->json.get_ref<const std::string &>();
            if (m_file.write(text.data(), qint64(text.size())) != qint64(text.size()))
                return cancel(saveFailureReason(m_file.fileName(), m_file, true));
            return commit();
        }
        QTemporaryFile &bytes = *m_report->bytes;
        if (!bytes.isOpen()) // nothing came
            return commit();
        if (!bytes.seek(0))
            return cancel(bytes.errorString());
        m_turn.start(0);
    }

private:
    void copyBlock() {
        QTemporaryFile &bytes = *m_report->bytes;
        if (bytes.atEnd())
            return commit();
        const QByteArray block = bytes.read(kCopyBlockBytes);
        if (block.isEmpty())
            return cancel(bytes.errorString());
        // A short write with no error named is the disk that is full.
        if (m_file.write(block) != block.size())
            cancel(saveFailureReason(m_file.fileName(), m_file, true));
    }

    void commit() {
        if (m_file.commit())
            return end(std::nullopt);
        end(saveFailureReason(m_file.fileName(), m_file,
                              m_file.error() == QFileDevice::WriteError));
    }

    void cancel(const QString &problem) {
        m_file.cancelWriting();
        end(problem);
    }

    void end(const std::optional<QString> &problem) {
        m_turn.stop();
        deleteLater();
        m_saved(problem);
    }

    QSaveFile m_file;
    const std::shared_ptr<const ReportBody> m_report;
    Saved m_saved;
    QTimer m_turn;
};

using Ended = std::function<void(const ReportOutcome &)>;

// The request, or its answer, failed: said on the console, and to whoever waits, with the
// reason in the user's words.
void fail(const QString &description, const QString &reason, const Ended &ended) {
    Console::writeLine(QStringLiteral("Error al realizar la solicitud: ") + description);
    ended({ReportOutcome::Kind::NotFetched, {}, reason});
}

// Step 7 once the user has answered the save dialog; `ended` runs once it is over.
void saveWhereChosen(const std::shared_ptr<const ReportBody> &report,
                     const std::optional<QString> &path, const Ended &ended) {
    Console::writeLine(path ? *path : QStringLiteral("null"));
    if (!path) {
        Console::writeLine(QStringLiteral("No se seleccionó ninguna ubicación de descarga."));
        return ended({ReportOutcome::Kind::Cancelled, {}, {}});
    }
    if (const std::optional<QString> problem = notText(*report))
        return fail(*problem, QStringLiteral("el servicio no envió un reporte que guardar"), ended);
    auto *writer = new ReportWriter(
        *path, report, [path = *path, ended](const std::optional<QString> &problem) {
            // A file that cannot be written is no failed request: its own line, its own reason.
            if (problem) {
                Console::writeLine(QStringLiteral("Error al guardar el reporte en ") + path +
                                   QStringLiteral(": ") + *problem);
                return ended({ReportOutcome::Kind::NotSaved, path, *problem});
            }
            Console::writeLine(QStringLiteral("Archivo guardado en: ") + path);
            ended({ReportOutcome::Kind::Saved, path, {}});
        });
    writer->start();
}
} // namespace

void ApiRest::generarReporteApi(const QDateTime &day, const QString &deviceId, const QString &token,
                                std::function<void(const ReportOutcome &)> finished) const {
    Json body = Json::object();
    body["device_id"] = deviceId.toStdString();
    body["fecha"] =
        day.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    const Headers headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("x-access-token"), token.toUtf8()}};

    // Bytes go to disk as they arrive, so memory stays flat whatever the report's size; the
    // temporary file goes with the last copy of this pointer. JSON is read whole in memory.
    const auto bytes = std::make_shared<QTemporaryFile>(
        QDir(QDir::tempPath()).filePath(QStringLiteral("velmora-report-XXXXXX")));
    const RequestLimits limits = ApiRest::limits(RequestKind::Report);
    HttpsExchange::BodyRoute route = [bytes, limits](const RawAnswer &head) {
        if (isJsonContentType(head.contentType))
            return HttpsExchange::BodySink{nullptr, ApiProtocol::kMaxJsonReportBytes};
        (void)bytes->open(); // the exchange reports a file it cannot write to
        return HttpsExchange::BodySink{bytes.get(), limits.maxAnswerBytes};
    };

    const QString path = QStringLiteral("/get_report_data");
    const Ended ended = [finished = std::move(finished)](const ReportOutcome &outcome) {
        if (finished)
            finished(outcome);
    };
    const QByteArray tokenBytes = token.toUtf8();
    if (ServiceStatus::instance().hasEnded(tokenBytes)) {
        QTimer::singleShot(0, QCoreApplication::instance(), [path, ended] {
            const ApiError error = ServiceStatus::sessionEndedError(path);
            fail(error.description, ServiceStatus::reasonForUser(error), ended);
        });
        return;
    }

    post(
        path, headers, ApiProtocol::encodeBody(body), limits, nullptr,
        [bytes, path, tokenBytes, ended](const ApiResult<RawAnswer> &answer) {
            if (!answer.isOk())
                return fail(answer.error().description,
                            ServiceStatus::reasonForUser(answer.error()), ended);
            const int status = answer.value().status;
            // The token is no longer valid: the session ends, as for any device operation.
            if (status == 401) {
                ServiceStatus::instance().endSession(tokenBytes, path);
                const ApiError error = ServiceStatus::sessionEndedError(path);
                return fail(error.description, ServiceStatus::reasonForUser(error), ended);
            }
            const QString statusReason =
                QStringLiteral("el servicio respondió con el estado %1").arg(status);
            if (status < 200 || status > 299)
                return fail(QStringLiteral("the service answered with status %1").arg(status),
                            statusReason, ended);
            const ApiResult<ReportBody> read = readBody(answer.value(), bytes);
            if (!read.isOk())
                return fail(read.error().description, read.error().description, ended);

            Console::writeLine(QStringLiteral("Status Code: %1").arg(status));
            if (status != 200) {
                Console::writeLine(QStringLiteral("Error en la solicitud. Código: %1").arg(status));
                return ended({ReportOutcome::Kind::NotFetched, {}, statusReason});
            }
            auto report = std::make_shared<const ReportBody>(read.value());
            Console::writeLine(QStringLiteral("Solicitud exitosa."));
            Console::writeLine(QStringLiteral("Tipo de respuesta: ") + kindName(*report));
            Console::writeLine(QStringLiteral("Respuesta: ") + consoleText(*report));

            // The dialog does not hold the application up: the rest comes with its answer,
            // and other reports may start and end meanwhile.
            Platform::askSavePath({QStringLiteral("Please select an output file:"),
                                   QStringLiteral("reporte.pdf"),
                                   QStringLiteral("All Files (*.*)")},
                                  [report, ended](const std::optional<QString> &chosen) {
                                      saveWhereChosen(report, chosen, ended);
                                  });
        },
        std::move(route));
}
