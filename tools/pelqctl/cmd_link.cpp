// pelqctl link LINK: the server one share link gives, or null.
#include "command.h"
#include "output.h"

#include "data/subscription/share_link_parser.h"

namespace pelqctl {

int runLink(const QStringList &arguments)
{
    if (arguments.size() != 1)
        return usageError("link");
    const auto server = pelq::ShareLinkParser::parse(arguments[0]);
    printJson(server ? server->toJson() : pelq::Json(nullptr));
    return kExitOk;
}

}  // namespace pelqctl
