// The report download: the one operation of ApiRest with a protocol and reporting of its own.

#include "app/console.h"
#include "app/platform.h"
#include "helpers/api_rest.h"

#include <QSaveFile>
#include <QStringDecoder>

#include <memory>

namespace {
constexpr qsizetype kBinaryPreviewChars = 200;

bool isJsonContentType(const QByteArray &contentType) {
    const QByteArray mime = contentType.split(';').constFirst().trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime.endsWith("+json");
}

// The answer's body as it was read: nothing (an empty JSON answer), a JSON value, or raw bytes
// that are kept exactly as received so that a binary document survives the download.
struct ReportBody {
    enum class Kind { Nothing, Json, Bytes };
    Kind kind = Kind::Nothing;
    Json json;
    QByteArray bytes;
};

ApiResult<ReportBody> readBody(const RawAnswer &answer) {
    if (!isJsonContentType(answer.contentType))
        return ReportBody{ReportBody::Kind::Bytes, {}, answer.body};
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

// The body for the "Respuesta: " line. Bytes that are not UTF-8 text (a PDF) are shown as their
// first characters and their size rather than flooding the console.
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
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body.bytes);
    if (!decoder.hasError())
        return text;
    return QStringLiteral("%1… (%2 bytes)")
        .arg(text.left(kBinaryPreviewChars))
        .arg(body.bytes.size());
}

// What goes into the file: only text counts; of a JSON answer only a JSON string is text.
ApiResult<QByteArray> fileContents(const ReportBody &body) {
    if (body.kind == ReportBody::Kind::Bytes)
        return body.bytes;
    if (body.kind == ReportBody::Kind::Json && body.json.is_string()) {
        const std::string &text = body.json.get_ref<const std::string &>();
        return QByteArray(text.data(), qsizetype(text.size()));
    }
    return ApiError{QStringLiteral("the answer is a %1, not a text to save").arg(kindName(body))};
}

// Writes through a temporary file that replaces the target only once complete, so a failure
// leaves an earlier file intact and no partial file behind.
std::optional<QString> save(const QString &path, const QByteArray &contents) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(contents) != contents.size()) {
        const QString problem = file.errorString();
        file.cancelWriting();
        return problem;
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

void fail(const QString &description) {
    Console::writeLine(QStringLiteral("Error al realizar la solicitud: ") + description);
}

// Step 7 once the user has answered the save dialog.
void saveWhereChosen(const ReportBody &report, const std::optional<QString> &path) {
    Console::writeLine(path ? *path : QStringLiteral("null"));
    if (!path) {
        Console::writeLine(QStringLiteral("No se seleccionó ninguna ubicación de descarga."));
        return;
    }
    const ApiResult<QByteArray> contents = fileContents(report);
    if (!contents.isOk())
        return fail(contents.error().description);
    if (const std::optional<QString> problem = save(*path, contents.value()))
        return fail(*problem);
    Console::writeLine(QStringLiteral("Archivo guardado en: ") + *path);
}
} // namespace

void ApiRest::generarReporteApi(const QDateTime &day, const QString &deviceId, const QString &token,
                                std::function<void()> finished) const {
    Json body = Json::object();
    body["device_id"] = deviceId.toStdString();
    body["fecha"] =
        day.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    const Headers headers = {
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("x-access-token"), token.toUtf8()}};

    post(QStringLiteral("/get_report_data"), headers, ApiProtocol::encodeBody(body),
         limits(RequestKind::Report), nullptr,
         [finished = std::move(finished)](const ApiResult<RawAnswer> &answer) mutable {
             const auto end = [&finished] {
                 if (finished)
                     finished();
             };
             if (!answer.isOk()) {
                 fail(answer.error().description);
                 return end();
             }
             const int status = answer.value().status;
             if (status < 200 || status > 299) {
                 fail(QStringLiteral("the service answered with status %1").arg(status));
                 return end();
             }
             const ApiResult<ReportBody> read = readBody(answer.value());
             if (!read.isOk()) {
                 fail(read.error().description);
                 return end();
             }

             Console::writeLine(QStringLiteral("Status Code: %1").arg(status));
             if (status != 200) {
                 Console::writeLine(
                     QStringLiteral("Error en la solicitud. Código: %1").arg(status));
                 return end();
             }
             // Copying is cheap: the bytes are shared, not duplicated.
             auto report = std::make_shared<const ReportBody>(read.value());
             Console::writeLine(QStringLiteral("Solicitud exitosa."));
             Console::writeLine(QStringLiteral("Tipo de respuesta: ") + kindName(*report));
             Console::writeLine(QStringLiteral("Respuesta: ") + consoleText(*report));

             // The dialog does not hold the application up: the rest comes with its answer,
             // and other reports may start and end meanwhile.
             Platform::askSavePath(
                 {QStringLiteral("Please select an output file:"), QStringLiteral("reporte.pdf"),
                  QStringLiteral("All Files (*.*)")},
                 [report, finished = std::move(finished)](const std::optional<QString> &path) {
                     saveWhereChosen(*report, path);
                     if (finished)
                         finished();
                 });
         });
}
