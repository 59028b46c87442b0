#include "proxy/classify_message.h"

float ClassifyMessage(const HeaderList&, ClientCustomData*, std::uint8_t* decision)
{
    // An empty rules tree: nothing fires, the message is mail.
    if (decision)
        *decision = 0;
    return 0.0f;
}
