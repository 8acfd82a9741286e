/*
 * Table-driven checks of three decisions about camera settings: whether a shutter value means
 * bulb, whether an image format gives a raw picture, and whether it gives a raw and a JPEG pair.
 * Each decision takes the vendor extension, the property code and the value as text. The same code
 * or value is tried under different vendors, so a rule that ignored the vendor would fail here.
 */
#include "ccd_ica/setting_rules.h"

#include "platform/camera/ptp_codes.h"

#include <gtest/gtest.h>
#include <optional>

namespace {

// There are three outcomes. Unchanged comes back for a code the rules leave alone, as 0xD103 does
// here.
TEST(SettingRules, EachVendorsShutterOnBulbAndNothingElse) {
    using D = BulbDecision;
    struct Case {
        uint16_t vendor, code;
        const char* value;
        bool readOnly;
        D decision;
    };
    // On Nikon's 0x500D, 2147483647 is Bulb and 2147483646 is not. readOnly turns Bulb into
    // NotBulb for 0x500D and 0xD102, yet Canon's 0xD105 says Bulb when read-only and NotBulb for a
    // writable 3.
    const Case cases[] = {
        {PTPVendorExtensionNikon, 0x500D, "4294967295", false, D::Bulb},
        {PTPVendorExtensionNikon, 0x500D, "-1", false, D::Bulb},
        // Time holds the shutter open as Bulb does: the driver must end it.
        {PTPVendorExtensionNikon, 0x500D, "4294967293", false, D::Bulb},
        {PTPVendorExtensionNikon, 0x500D, "2147483647", false, D::Bulb},
        {PTPVendorExtensionNikon, 0x500D, "2147483646", false, D::NotBulb},
        {PTPVendorExtensionNikon, 0x500D, "80", false, D::NotBulb},
        // A shutter the camera sets itself is not the user's bulb.
        {PTPVendorExtensionNikon, 0x500D, "4294967295", true, D::NotBulb},
        {PTPVendorExtensionMicrosoft, 0x500D, "4294967295", false, D::NotBulb},
        {PTPVendorExtensionCanon, 0xD102, "12", false, D::Bulb},
        {PTPVendorExtensionCanon, 0xD102, "Bulb", true, D::NotBulb},
        {PTPVendorExtensionCanon, 0xD102, "12", true, D::NotBulb},
        {PTPVendorExtensionSony, 0xD20D, "0", false, D::Bulb},
        {PTPVendorExtensionSony, 0xD20D, "65546", false, D::NotBulb},
        {PTPVendorExtensionCanon, 0xD105, "4", true, D::Bulb},
        {PTPVendorExtensionCanon, 0xD105, "3", false, D::NotBulb},
        {PTPVendorExtensionCanon, 0xD103, "4", false, D::Unchanged},
    };
    for (const Case& c : cases) {
        // The trace names each failing case by vendor, hex code and value, since every case runs
        // from the same line.
        SCOPED_TRACE(testing::Message() << "vendor " << c.vendor << " code 0x" << std::hex << c.code << " " << c.value);
        EXPECT_EQ(bulbDecision(c.vendor, c.code, c.value, c.readOnly), c.decision);
    }
}

TEST(SettingRules, RawPicturesByCompressionOrCanonImageFormat) {
    struct Case {
        uint16_t vendor, code;
        const char* value;
        // nullopt means the rule does not apply to this vendor and code, which is not the same as
        // a definite false.
        std::optional<bool> raw;
    };
    // A value's meaning depends on the vendor: 8 is raw under Microsoft's extension, while 9 under
    // Sony's is not.
    const Case cases[] = {
        {PTPVendorExtensionNikon, 0x5004, "4", true},
        {PTPVendorExtensionMicrosoft, 0x5004, "8", true},
        {PTPVendorExtensionNikon, 0x5004, "2", false},
        {PTPVendorExtensionSony, 0x5004, "9", false},
        {PTPVendorExtensionCanon, 0xD120, "268828676", true},            // RAW
        {PTPVendorExtensionCanon, 0xD120, "268500995", false},           // Large fine JPEG
        {PTPVendorExtensionCanon, 0xD120, "1153202992737288196", false}, // JPEG + RAW: the JPEG is shown
        {PTPVendorExtensionNikon, 0xD120, "268828676", std::nullopt},
        {PTPVendorExtensionCanon, 0x5005, "4", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vendor " << c.vendor << " code 0x" << std::hex << c.code << " " << c.value);
        EXPECT_EQ(rawFormatDecision(c.vendor, c.code, c.value), c.raw);
    }
}

TEST(SettingRules, FormatsThatMakeARawAndAJpegFile) {
    struct Case {
        uint16_t vendor, code;
        const char* value;
        std::optional<bool> pair;
    };
    // 19 is a pair under Sony but not under Nikon, and Canon's 0xD120 code gives nullopt under
    // Sony.
    const Case cases[] = {
        {PTPVendorExtensionNikon, 0x5004, "4", false}, // RAW
        {PTPVendorExtensionNikon, 0x5004, "5", true},  // RAW + JPEG Basic
        {PTPVendorExtensionMicrosoft, 0x5004, "8", true},
        {PTPVendorExtensionNikon, 0x5004, "9", false},
        {PTPVendorExtensionSony, 0x5004, "19", true}, // RAW + JPEG
        {PTPVendorExtensionSony, 0x5004, "16", false},
        {PTPVendorExtensionNikon, 0x5004, "19", false},
        {PTPVendorExtensionCanon, 0xD120, "1153202992737288196", true}, // Large fine JPEG + RAW
        {PTPVendorExtensionCanon, 0xD120, "268828676", false},          // RAW
        {PTPVendorExtensionCanon, 0xD120, "4294967295", false},
        {PTPVendorExtensionSony, 0xD120, "1153202992737288196", std::nullopt},
        {PTPVendorExtensionCanon, 0x5005, "7", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vendor " << c.vendor << " code 0x" << std::hex << c.code << " " << c.value);
        EXPECT_EQ(pairFormatDecision(c.vendor, c.code, c.value), c.pair);
    }
}

} // namespace
