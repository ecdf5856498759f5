// Parse-and-filter time of large subscription bodies, each beside its floor: the time to
// merely base64-decode (where the body is base64) and scan the same bytes once; and beside
// the least any reader must write, its result.
#include "core/utils/base64.h"
#include "core/utils/text.h"
#include "core/utils/uuid.h"
#include "data/subscription/remnawave_subscription_parser.h"

#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

using namespace pelq;

namespace {

// Builds count share links joined by line feeds, with no line feed after the last one. The sum
// 10000000 + i keeps the first id group at eight digits while i stays below 90000000, so each link
// has a distinct, well-formed id: i = 5 gives 10000005-0000-4000-8000-000000000000 and a name
// ending in 5.
QString vlessLinks(int count)
{
    QStringList links;
    links.reserve(count);
    for (int i = 0; i < count; ++i) {
        // arg() fills the lowest-numbered marker left, wherever it occurs. The first call takes %1
        // and the second both %2 markers. The percent escapes survive because those that look like
        // markers, such as %7C, %9F and %20, read as 7, 9 and 20. A third arg() call would
        // overwrite the 7 in %7C and break the name.
        links.append(
            QStringLiteral(
                "vless://%1-0000-4000-8000-000000000000@node%2.example.com:443?type=tcp&security=reality"
                "&sni=www.example.org&fp=chrome&pbk=Zx9mC2Z2bVZrNHQ3c0x1cXdQd2VLR2lZ&sid=6ba85179&flow=xtls-rprx-vision"
                "#%F0%9F%87%A9%F0%9F%87%AA%20DE%20Frankfurt%20%7C%20Node%20%2")
                .arg(10000000 + i)
                .arg(i));
    }
    return links.join(u'\n');
}

// Encodes the UTF-8 bytes, so three bytes become four characters. Base64 output is plain ASCII,
// which makes the Latin-1 conversion lossless.
QString base64Of(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// Builds a JSON array of complete client configurations, each with one vless outbound between its
// own dns, inbounds and routing parts, so a reader has to get past much text that describes no
// server. A count of 0 gives an empty array.
QString xrayProfiles(int count)
{
    QStringList profiles;
    for (int i = 0; i < count; ++i) {
        // Here %1 is the plain index, used in both the remark and the host, and %2 is the id
        // group: i = 3 gives Node 3 and an id starting with 10000003. The order of the arg() calls
        // must follow that numbering.
        profiles.append(
            QStringLiteral(
                R"({"remarks":"🇳🇱 Amsterdam | Node %1","log":{"loglevel":"warning"},)"
                R"("dns":{"servers":["1.1.1.1","8.8.8.8"]},)"
                R"("inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true},"tag":"socks"}],)"
                R"("outbounds":[{"tag":"proxy","protocol":"vless","settings":{"vnext":[{"address":"nl%1.example.com","port":443,)"
                R"("users":[{"id":"%2-0000-4000-8000-000000000000","flow":"xtls-rprx-vision","encryption":"none"}]}]},)"
                R"("streamSettings":{"network":"tcp","security":"reality","realitySettings":{"serverName":"www.example.org",)"
                R"("publicKey":"Zx9mC2Z2bVZrNHQ3c0x1cXdQd2VLR2lZ","shortId":"6ba85179","fingerprint":"chrome"}}},)"
                R"({"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],)"
                R"("routing":{"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","outboundTag":"direct","domain":["geosite:private"]}]}})")
                .arg(i)
                .arg(10000000 + i));
    }
    return u'[' + profiles.join(u',') + u']';
}

// Builds a YAML document whose proxies list sits between other top-level keys. The indentation is
// part of the data: two spaces open a list item, four hold its fields and six hold the fields
// nested under reality-opts.
QString mihomoDocument(int count)
{
    QString document = QStringLiteral("mixed-port: 7890\nmode: rule\nproxies:\n");
    for (int i = 0; i < count; ++i) {
        document += QStringLiteral("  - name: \"🇫🇮 Helsinki %1\"\n"
                                   "    type: vless\n"
                                   "    server: fi%1.example.com\n"
                                   "    port: 443\n"
                                   "    uuid: %2-0000-4000-8000-000000000000\n"
                                   "    network: tcp\n"
                                   "    tls: true\n"
                                   "    flow: xtls-rprx-vision\n"
                                   "    servername: www.example.org\n"
                                   "    reality-opts:\n"
                                   "      public-key: Zx9mC2Z2bVZrNHQ3c0x1cXdQd2VLR2lZ\n"
                                   "      short-id: 6ba85179\n"
                                   "    client-fingerprint: chrome\n")
                        .arg(i)
                        .arg(10000000 + i);
    }
    // The unindented key ends the proxies list, and the entry named PROXY below it is a group with
    // the same item layout as a server, which a reader must tell apart.
    return document + QStringLiteral("proxy-groups:\n  - name: PROXY\n    type: select\n");
}

// Builds one configuration whose outbounds hold count vless servers between a selector and a
// direct entry, so a count of 2000 gives 2002 outbounds. The server entries are the ones that
// carry an address, a port and an id.
QString singboxConfig(int count)
{
    QStringList outbounds;
    outbounds.append(QStringLiteral(R"({"type":"selector","tag":"select","outbounds":["auto"]})"));
    for (int i = 0; i < count; ++i) {
        outbounds.append(
            QStringLiteral(
                R"({"type":"vless","tag":"🇩🇪 DE Frankfurt %1","server":"de%1.example.com","server_port":443,)"
                R"("uuid":"%2-0000-4000-8000-000000000000","flow":"xtls-rprx-vision",)"
                R"("tls":{"enabled":true,"server_name":"www.example.org","utls":{"enabled":true,"fingerprint":"chrome"},)"
                R"("reality":{"enabled":true,"public_key":"Zx9mC2Z2bVZrNHQ3c0x1cXdQd2VLR2lZ","short_id":"6ba85179"}}})")
                .arg(i)
                .arg(10000000 + i));
    }
    outbounds.append(QStringLiteral(R"({"type":"direct","tag":"direct"})"));
    return QStringLiteral(R"({"log":{"level":"warn"},"dns":{"servers":[{"tag":"remote","address":"tls://1.1.1.1"}]},)"
                          R"("inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":10808}],"outbounds":[)")
           + outbounds.join(u',')
           + QStringLiteral(R"(],"route":{"rules":[{"protocol":"dns","outbound":"dns-out"}],"final":"select"}})");
}

// The shapes of body to measure. linksBase64 is the links text encoded, so both stand for the same
// servers.
enum class Body { links, linksBase64, xray, mihomo, singbox };

// Hands out a body by reference; the statics live until the program ends. The first call builds
// all five, whichever kind is asked for, so callers fetch the body before their timing loop to
// keep that work out of the result.
const QString &body(Body kind)
{
    static const QString links = vlessLinks(10000);
    // Depends on links being initialised just above; the order of these two declarations matters.
    static const QString linksBase64 = base64Of(links);
    static const QString xray = xrayProfiles(2000);
    static const QString mihomo = mihomoDocument(5000);
    static const QString singbox = singboxConfig(2000);
    switch (kind) {
    case Body::links:
        return links;
    case Body::linksBase64:
        return linksBase64;
    case Body::xray:
        return xray;
    case Body::mihomo:
        return mihomo;
    case Body::singbox:
        return singbox;
    }
    // Reached only by a value outside the enumerators; it gives the function a result on every
    // path.
    return links;
}

// Times a whole parse with no response headers. The result is local to the loop body, so freeing
// it is part of each measured iteration.
void parseAndFilter(benchmark::State &state, Body kind)
{
    const QString &text = body(kind);
    const RemnawaveSubscriptionParser parser;
    qsizetype servers = 0;
    for (auto _ : state) {
        const SubscriptionParseResult result = parser.parse(text, HeaderMap());
        servers = result.servers.size();
        benchmark::DoNotOptimize(servers);
    }
    // Reports the server count of the last iteration, which shows whether the parser recognised
    // the generated entries: a fast run with a count near 0 has measured little.
    state.counters["servers"] = static_cast<double>(servers);
    // A QString holds two bytes per character, hence the factor 2. For the base64 body this counts
    // the encoded text, not the smaller decoded one, and floor() uses the same formula, so the
    // rates of the two compare directly.
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// One pass over every character: the least any reader must do.
qsizetype scan(QStringView text)
{
    // Counting line feeds gives the pass a result that depends on every character, so the loop
    // can't be dropped once that result is used.
    qsizetype lines = 0;
    for (const QChar c : text)
        lines += c == u'\n';
    return lines;
}

// Runs the same bodies as parseAndFilter without building any servers. The base64 body takes the
// extra steps of removing white space, decoding and converting from UTF-8 before the scan, all
// inside the timed loop.
void floor(benchmark::State &state, Body kind)
{
    const QString &text = body(kind);
    const bool isBase64 = kind == Body::linksBase64;
    for (auto _ : state) {
        if (isBase64) {
            // In text::withoutRegexSpace(text) the first name is the namespace and the second the
            // local variable, since lookup before :: passes over variables. The results are
            // dereferenced unchecked, which relies on the body coming from base64Of().
            const auto bytes = base64::decode(text::withoutRegexSpace(text));
            const auto decoded = text::decodeUtf8(*bytes);
            benchmark::DoNotOptimize(scan(*decoded));
        } else {
            benchmark::DoNotOptimize(scan(text));
        }
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// Constructing from pointer and length allocates and copies the characters. An ordinary QString
// copy would only share the buffer and raise a reference count, making the written result look
// almost free.
QString ownCopy(const QString &text)
{
    return QString(text.constData(), text.size());
}

// Keeps an absent text absent. The inner call gets a plain QString and so picks the overload above
// rather than this one.
std::optional<QString> ownCopy(const std::optional<QString> &text)
{
    return text ? std::optional(ownCopy(*text)) : std::nullopt;
}

// The result of a parse written again, each text in memory of its own as a reader leaves it,
// with the ids that are the SHA-1 of a text the server keeps (a share link's, an Xray
// profile's) worked out again: the least any reader of this body costs beyond reading it.
void writeResult(benchmark::State &state, Body kind)
{
    // Parsed once before the loop, so reading stays out of the measured time.
    const VpnServerList servers = RemnawaveSubscriptionParser().parse(body(kind), HeaderMap()).servers;
    for (auto _ : state) {
        VpnServerList written;
        written.reserve(servers.size());
        for (const VpnServer &server : servers) {
            VpnServer copy;
            // Chooses by body kind how the id is made. The Xray branch dereferences
            // xrayProfileJson, so each server parsed from that body must carry its profile; kinds
            // without a branch copy the finished id.
            if (kind == Body::links)
                copy.id = uuid::v5Url(server.shareUri);
            else if (kind == Body::xray)
                copy.id = uuid::v5Url(*server.xrayProfileJson);
            else
                copy.id = ownCopy(server.id);
            copy.name = ownCopy(server.name);
            copy.countryCode = ownCopy(server.countryCode);
            copy.countryName = ownCopy(server.countryName);
            copy.city = ownCopy(server.city);
            copy.protocol = server.protocol;
            for (const QString &tag : server.tags)
                copy.tags.append(ownCopy(tag));
            copy.loadLabel = server.loadLabel;
            copy.shareUri = ownCopy(server.shareUri);
            copy.host = ownCopy(server.host);
            copy.port = server.port;
            copy.xrayProfileJson = ownCopy(server.xrayProfileJson);
            copy.singboxProfileJson = ownCopy(server.singboxProfileJson);
            copy.xrayOutboundJson = ownCopy(server.xrayOutboundJson);
            copy.unsupportedReason = ownCopy(server.unsupportedReason);
            // Moving hands over the strings just allocated without copying the server again.
            written.append(std::move(copy));
        }
        benchmark::DoNotOptimize(written.size());
    }
}

}  // namespace

// The second argument becomes part of the reported name, as in parseAndFilter/links_10000. Its
// number is only text: when a count in body() changes, the names here must change with it.
BENCHMARK_CAPTURE(parseAndFilter, links_10000, Body::links)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floor, links_10000, Body::links)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeResult, links_10000, Body::links)->Unit(benchmark::kMillisecond);
// This body decodes to the very text of links_10000, so the writeResult time registered there
// serves as the comparison for both.
BENCHMARK_CAPTURE(parseAndFilter, links_10000_base64, Body::linksBase64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floor, links_10000_base64, Body::linksBase64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseAndFilter, xray_2000, Body::xray)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floor, xray_2000, Body::xray)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeResult, xray_2000, Body::xray)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parseAndFilter, mihomo_5000, Body::mihomo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floor, mihomo_5000, Body::mihomo)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeResult, mihomo_5000, Body::mihomo)->Unit(benchmark::kMillisecond);
// The 2000 counts the vless entries only, not the selector and direct outbounds around them.
BENCHMARK_CAPTURE(parseAndFilter, singbox_2000, Body::singbox)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floor, singbox_2000, Body::singbox)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(writeResult, singbox_2000, Body::singbox)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
