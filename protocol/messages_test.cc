/*
 * Pins the wire behaviour of the five tpdentry messages, each with a single field number 1.
 * Covered are exact encodings, parsing back, unnamed enum values, merge rules, kept unknown
 * fields, rejection of malformed input and the schema descriptors. A parameterized table of
 * WireCase rows drives the encode-and-parse round trip. FieldValue reduces any of the five
 * messages to one int64, so a single comparison serves them all. Encodings are compared as Hex
 * text so a mismatch prints readable bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tarsel_ptz_driver_entry.pb.h"

namespace {

using google::protobuf::Message;
using tpdentry::BoolRequest;
using tpdentry::MoveRequest;
using tpdentry::SintRequest;
using tpdentry::TpdCommonReply;
using tpdentry::TpdNullRequest;

// Builds a std::string from raw byte values, so encodings, zero bytes included, can be written
// inline.
std::string Bytes(std::initializer_list<uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Writes two lowercase hex digits per byte, separated by single spaces, so empty input gives an
// empty string. Each byte is read as unsigned so the high-nibble shift never sees a sign.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xf];
  }
  return text;
}

// 0x08 then the ten-byte varint of a negative 32- or 64-bit value.
const std::string kMinusOneDirection =
    Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01});

// The one field of every message, read as a number, so that one table
// covers all five classes.
int64_t FieldValue(const Message& message) {
  // Enum and bool fields widen to int64, so they compare alike with the int64 multi field.
  if (auto* m = dynamic_cast<const MoveRequest*>(&message)) {
    return m->direction();
  }
  if (auto* m = dynamic_cast<const SintRequest*>(&message)) return m->multi();
  if (auto* m = dynamic_cast<const BoolRequest*>(&message)) return m->state();
  if (auto* m = dynamic_cast<const TpdCommonReply*>(&message)) {
    return m->state();
  }
  // A message of none of the first four types must be TpdNullRequest. The reference form of
  // dynamic_cast throws std::bad_cast for any other type instead of returning null.
  return dynamic_cast<const TpdNullRequest&>(message).dummy();
}

struct WireCase {
  const char* name;
  std::function<std::unique_ptr<Message>()> make;  // the message to encode
  std::string bytes;                               // its exact encoding
};

void PrintTo(const WireCase& test, std::ostream* out) { *out << test.name; }

// Returns a factory that default-constructs M and applies the setter. The setter is captured by
// value, so the factory stays valid after the table is built and makes a new message on each call.
template <typename M, typename Setter>
std::function<std::unique_ptr<Message>()> With(Setter set) {
  return [set] {
    auto message = std::make_unique<M>();
    set(*message);
    return message;
  };
}

// The cast lets any int32, including numbers with no enumerator, reach set_direction.
MoveRequest WithDirection(int32_t value) {
  MoveRequest m;
  m.set_direction(static_cast<tpdentry::Direction>(value));
  return m;
}

class WireTest : public ::testing::TestWithParam<WireCase> {};

// Encoding, and parsing the encoding back to the same value.
TEST_P(WireTest, EncodesToTheExactBytesAndParsesBack) {
  std::unique_ptr<Message> message = GetParam().make();
  std::string bytes;
  ASSERT_TRUE(message->SerializeToString(&bytes));
  EXPECT_EQ(Hex(bytes), Hex(GetParam().bytes));
  // ByteSizeLong must agree with the length actually encoded.
  EXPECT_EQ(message->ByteSizeLong(), GetParam().bytes.size());

  // New() makes an empty message of the same concrete type, so the parse target matches whichever
  // row is running.
  std::unique_ptr<Message> parsed(message->New());
  ASSERT_TRUE(parsed->ParseFromString(GetParam().bytes));
  // Comparing through FieldValue checks the parsed field itself, not just that parsing succeeded.
  // For the empty encodings it shows that the zero reads back as the value that was set.
  EXPECT_EQ(FieldValue(*parsed), FieldValue(*message));
  EXPECT_TRUE(parsed->IsInitialized());
}

// A field holding zero is not written, so every zero row expects an empty encoding. A negative
// enum value is sign-extended to 64 bits, so -1 takes ten bytes. The zigzag sint field keeps small
// magnitudes of either sign short, while both int64 ends take ten bytes.
INSTANTIATE_TEST_SUITE_P(
    Messages, WireTest,
    ::testing::Values(
        WireCase{"NullRequestFalseIsEmpty",
                 With<TpdNullRequest>([](auto& m) { m.set_dummy(false); }), ""},
        WireCase{"NullRequestTrue",
                 With<TpdNullRequest>([](auto& m) { m.set_dummy(true); }),
                 Bytes({0x08, 0x01})},
        WireCase{"ReplyFalseIsEmpty",
                 With<TpdCommonReply>([](auto& m) { m.set_state(false); }), ""},
        WireCase{"ReplyTrue",
                 With<TpdCommonReply>([](auto& m) { m.set_state(true); }),
                 Bytes({0x08, 0x01})},
        WireCase{"BoolRequestFalseIsEmpty",
                 With<BoolRequest>([](auto& m) { m.set_state(false); }), ""},
        WireCase{"BoolRequestTrue",
                 With<BoolRequest>([](auto& m) { m.set_state(true); }),
                 Bytes({0x08, 0x01})},
        WireCase{"MoveNegaIsEmpty",
                 With<MoveRequest>([](auto& m) { m = WithDirection(0); }), ""},
        WireCase{"MoveStop",
                 With<MoveRequest>([](auto& m) { m = WithDirection(1); }),
                 Bytes({0x08, 0x01})},
        WireCase{"MovePosi",
                 With<MoveRequest>([](auto& m) { m = WithDirection(2); }),
                 Bytes({0x08, 0x02})},
        WireCase{"MoveUnnamedThree",
                 With<MoveRequest>([](auto& m) { m = WithDirection(3); }),
                 Bytes({0x08, 0x03})},
        WireCase{"MoveMinusOneTakesTenBytes",
                 With<MoveRequest>([](auto& m) { m = WithDirection(-1); }),
                 kMinusOneDirection},
        WireCase{"SintZeroIsEmpty",
                 With<SintRequest>([](auto& m) { m.set_multi(0); }), ""},
        WireCase{"SintOneIsZigZagTwo",
                 With<SintRequest>([](auto& m) { m.set_multi(1); }),
                 Bytes({0x08, 0x02})},
        WireCase{"SintMinusOneIsZigZagOne",
                 With<SintRequest>([](auto& m) { m.set_multi(-1); }),
                 Bytes({0x08, 0x01})},
        WireCase{"SintMax", With<SintRequest>([](auto& m) {
                   m.set_multi(std::numeric_limits<int64_t>::max());
                 }),
                 Bytes({0x08, 0xfe, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                        0xff, 0x01})},
        WireCase{"SintMin", With<SintRequest>([](auto& m) {
                   m.set_multi(std::numeric_limits<int64_t>::min());
                 }),
                 Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                        0xff, 0x01})}),
    [](const auto& test) { return std::string(test.param.name); });

// Parsing keeps a number with no enumerator in the field itself; Direction_IsValid is what tells
// it apart from a named value.
TEST(MessageParseTest, OpenEnumKeepsUnnamedValues) {
  MoveRequest three;
  ASSERT_TRUE(three.ParseFromString(Bytes({0x08, 0x03})));
  EXPECT_EQ(three.direction(), 3);
  EXPECT_FALSE(tpdentry::Direction_IsValid(three.direction()));

  MoveRequest minus_one;
  ASSERT_TRUE(minus_one.ParseFromString(kMinusOneDirection));
  EXPECT_EQ(minus_one.direction(), -1);
  EXPECT_FALSE(tpdentry::Direction_IsValid(minus_one.direction()));
  // Serializing again gives back the same ten bytes, so -1 round-trips unchanged.
  EXPECT_EQ(minus_one.SerializeAsString(), kMinusOneDirection);
  // Unnamed values are kept in the field, not moved to the unknown fields.
  EXPECT_EQ(
      minus_one.GetReflection()->GetUnknownFields(minus_one).field_count(), 0);

  for (int valid : {0, 1, 2}) EXPECT_TRUE(tpdentry::Direction_IsValid(valid));
}

// The varint is read as 64 bits and then narrowed to int32: the 2^32 is dropped and 2 remains,
// which is posi.
TEST(MessageParseTest, DirectionTakesTheLow32BitsOfTheVarint) {
  // 2^32 + 2 as a varint.
  MoveRequest request;
  ASSERT_TRUE(
      request.ParseFromString(Bytes({0x08, 0x82, 0x80, 0x80, 0x80, 0x10})));
  EXPECT_EQ(request.direction(), tpdentry::posi);
}

// A non-zero varint other than 1 still parses as true, and true is written back as 1.
TEST(MessageParseTest, AnyNonZeroBoolIsTrueAndWrittenAsOne) {
  BoolRequest request;
  ASSERT_TRUE(request.ParseFromString(Bytes({0x08, 0x05})));
  EXPECT_TRUE(request.state());
  EXPECT_EQ(Hex(request.SerializeAsString()), "08 01");
}

// Field 1 appears twice; the second value, 2, replaces the first, 0.
TEST(MessageParseTest, TheLastOccurrenceOfAFieldWins) {
  MoveRequest request;
  ASSERT_TRUE(request.ParseFromString(Bytes({0x08, 0x00, 0x08, 0x02})));
  EXPECT_EQ(request.direction(), tpdentry::posi);
}

// An empty buffer is a valid message with every field at zero. For MoveRequest that zero is nega.
TEST(MessageParseTest, EmptyInputGivesZeroValues) {
  MoveRequest move;
  SintRequest sint;
  BoolRequest light;
  TpdNullRequest null;
  TpdCommonReply reply;
  for (Message* message :
       std::initializer_list<Message*>{&move, &sint, &light, &null, &reply}) {
    ASSERT_TRUE(message->ParseFromString(""));
    EXPECT_EQ(FieldValue(*message), 0) << message->GetTypeName();
    EXPECT_TRUE(message->IsInitialized());
  }
  EXPECT_EQ(move.direction(), tpdentry::nega);
}

// Field 2 is not in MoveRequest, so its two bytes are kept as unknown and counted by ByteSizeLong:
// 2 for direction plus 2 for field 2 gives 4.
TEST(MessageParseTest, UnknownFieldsAreKeptCopiedAndCleared) {
  const std::string bytes = Bytes({0x08, 0x02, 0x10, 0x07});
  MoveRequest request;
  ASSERT_TRUE(request.ParseFromString(bytes));
  EXPECT_EQ(request.direction(), tpdentry::posi);
  EXPECT_EQ(request.ByteSizeLong(), 4u);
  EXPECT_EQ(Hex(request.SerializeAsString()), Hex(bytes));

  // Copy construction and CopyFrom both carry the unknown field along with the known one.
  MoveRequest copied(request);
  EXPECT_EQ(Hex(copied.SerializeAsString()), Hex(bytes));
  MoveRequest assigned;
  assigned.CopyFrom(request);
  EXPECT_EQ(Hex(assigned.SerializeAsString()), Hex(bytes));

  // Clear drops the unknown field as well as resetting direction.
  request.Clear();
  EXPECT_EQ(request.ByteSizeLong(), 0u);
  EXPECT_EQ(request.SerializeAsString(), "");
}

// Merge takes a field only when the source holds a non-zero value. The first two cases merge a
// zero and keep the target; the last two merge a non-zero and take it.
TEST(MessageMergeTest, AZeroNeverOverwrites) {
  BoolRequest on;
  on.set_state(true);
  on.MergeFrom(BoolRequest());
  EXPECT_TRUE(on.state());

  MoveRequest posi = WithDirection(tpdentry::posi);
  posi.MergeFrom(WithDirection(tpdentry::nega));
  EXPECT_EQ(posi.direction(), tpdentry::posi);

  MoveRequest stop = WithDirection(tpdentry::stop);
  stop.MergeFrom(WithDirection(tpdentry::posi));
  EXPECT_EQ(stop.direction(), tpdentry::posi);

  SintRequest sint;
  SintRequest minus;
  minus.set_multi(-9);
  sint.MergeFrom(minus);
  EXPECT_EQ(sint.multi(), -9);
}

// Copying a message onto itself leaves both its known and its unknown field in place.
TEST(MessageMergeTest, CopyFromItselfChangesNothing) {
  MoveRequest request;
  ASSERT_TRUE(request.ParseFromString(Bytes({0x08, 0x02, 0x10, 0x07})));
  const MoveRequest& self = request;
  request.CopyFrom(self);
  EXPECT_EQ(Hex(request.SerializeAsString()), "08 02 10 07");
}

// Each input breaks the wire format in its own way, and each of the five messages must reject each
// input whatever its field type. The eleven-byte varint is one past the ten-byte maximum, "length
// past the end" claims five bytes where one follows, and field number zero is not allowed.
TEST(MessageParseTest, MalformedInputIsRejectedByEveryMessage) {
  struct Malformed {
    const char* name;
    std::string bytes;
  };
  const Malformed cases[] = {
      {"key only", Bytes({0x08})},
      {"cut varint", Bytes({0x08, 0x80})},
      {"eleven-byte varint", Bytes({0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                    0xff, 0xff, 0xff, 0xff, 0x01})},
      {"invalid wire type 7", Bytes({0x0f, 0x01})},
      {"end group without start", Bytes({0x0c})},
      {"length past the end", Bytes({0x12, 0x05, 0x01})},
      {"field number zero", Bytes({0x00, 0x01})},
  };
  MoveRequest move;
  SintRequest sint;
  BoolRequest light;
  TpdNullRequest null;
  TpdCommonReply reply;
  for (Message* message :
       std::initializer_list<Message*>{&move, &sint, &light, &null, &reply}) {
    for (const Malformed& input : cases) {
      EXPECT_FALSE(message->ParseFromString(input.bytes))
          << message->GetTypeName() << ": " << input.name;
    }
  }
}

// message_type(i) and method(i) follow declaration order in the .proto file, so reordering the
// schema breaks this test even with every name unchanged.
TEST(MessageSchemaTest, DescriptorsMatchTheSchema) {
  const auto* file = MoveRequest::descriptor()->file();
  EXPECT_EQ(file->name(), "tarsel_ptz_driver_entry.proto");
  EXPECT_EQ(file->package(), "tpdentry");
  ASSERT_EQ(file->message_type_count(), 5);
  const char* names[] = {"TpdNullRequest", "TpdCommonReply", "MoveRequest",
                         "SintRequest", "BoolRequest"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(file->message_type(i)->name(), names[i]);
    ASSERT_EQ(file->message_type(i)->field_count(), 1);
    EXPECT_EQ(file->message_type(i)->field(0)->number(), 1);
  }
  ASSERT_EQ(file->service_count(), 1);
  const auto* service = file->service(0);
  EXPECT_EQ(service->full_name(), "tpdentry.TarselPtzDriverEntry");
  const char* methods[] = {"tpdPan",   "tpdTilt",  "tpdZoom",
                           "tpdFocus", "tpdLight", "tpdReset"};
  // Six unary methods: neither side streams in any of them.
  ASSERT_EQ(service->method_count(), 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(service->method(i)->name(), methods[i]);
    EXPECT_FALSE(service->method(i)->client_streaming());
    EXPECT_FALSE(service->method(i)->server_streaming());
  }
  // Three named directions; other numbers still parse and are kept, as the earlier test shows.
  EXPECT_EQ(tpdentry::Direction_descriptor()->value_count(), 3);
}

}  // namespace
