// The generated 10 MB document the JSON benchmarks read: shaped like the
// output of `aws ec2 describe-instances` (reservations holding instances:
// objects of strings, integers, booleans, nested objects and lists of
// objects), the same text in every run.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <cstdint>
#include <string>

namespace JSONBenchmarkDocument {

using namespace TarveloLib;

// A deterministic pseudo-random sequence, so every run reads the same text.
struct Sequence {
    // Any nonzero start works: the shifts and xors of a zero state would give zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // A xorshift step with shifts 13, 7 and 17, applied in place. Each call returns the new state,
    // so the same seed always replays the same numbers in the same order.
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    // Each digit uses the low four bits of a fresh next(), so hex(16) uses up sixteen values of
    // the sequence. A count of zero or less gives an empty string.
    std::string hex(int digits) {
        static const char alphabet[] = "0123456789abcdef";
        std::string out;
        for (int i = 0; i < digits; ++i) {
            out += alphabet[next() & 0xF];
        }
        return out;
    }
};

// Every field that draws from `seq` advances it. Adding, removing or reordering a draw here
// changes all the text generated after it, not just this instance. `n` appears only in the tag
// values.
inline JSONObject makeInstance(Sequence& seq, int n) {
    const std::string id = "i-0" + seq.hex(16);
    JSONArray tags;
    // next() % 4 gives 0 to 3, so each instance has 2 to 5 tags.
    const int tagCount = 2 + static_cast<int>(seq.next() % 4);
    for (int t = 0; t < tagCount; ++t) {
        tags.emplace_back(JSONObject{{"Key", "tag-" + std::to_string(t)},
                                     {"Value", "value " + seq.hex(8) + " for \"service\" #" + std::to_string(n)}});
    }
    JSONArray securityGroups;
    for (int g = 0; g < 2; ++g) {
        securityGroups.emplace_back(JSONObject{{"GroupName", "launch-wizard-" + std::to_string(g)},
                                               {"GroupId", "sg-0" + seq.hex(16)}});
    }
    // Remainders 1 and 2 mean running, so about two in three instances are running. The choice
    // sets both the State code (16 or 80) and its name.
    const bool running = seq.next() % 3 != 0;
    // The elements of a braced list are evaluated left to right, so the draws below happen in the
    // order they are written. That order keeps the text the same from run to run.
    return JSONObject{
        {"AmiLaunchIndex", 0},
        {"ImageId", "ami-0" + seq.hex(16)},
        {"InstanceId", id},
        {"InstanceType", (seq.next() & 1) ? "t3.micro" : "m5.large"},
        {"KeyName", "deploy-key"},
        {"LaunchTime", "2026-12-14T05:50:28+00:00"},
        {"Monitoring", JSONObject{{"State", "disabled"}}},
        {"Placement", JSONObject{{"AvailabilityZone", "eu-west-1b"}, {"GroupName", ""}, {"Tenancy", "default"}}},
        {"PrivateDnsName", "ip-172-31-" + std::to_string(seq.next() % 256) + "-" + std::to_string(seq.next() % 256) +
                               ".eu-west-1.compute.internal"},
        {"PrivateIpAddress", "172.31." + std::to_string(seq.next() % 256) + "." + std::to_string(seq.next() % 256)},
        {"PublicIpAddress", "54.7." + std::to_string(seq.next() % 256) + "." + std::to_string(seq.next() % 256)},
        {"State", JSONObject{{"Code", running ? 16 : 80}, {"Name", running ? "running" : "stopped"}}},
        {"SubnetId", "subnet-" + seq.hex(8)},
        {"VpcId", "vpc-" + seq.hex(8)},
        {"Architecture", "x86_64"},
        {"BlockDeviceMappings",
         JSONArray{JSONObject{{"DeviceName", "/dev/xvda"},
                              {"Ebs", JSONObject{{"AttachTime", "2026-12-14T05:50:29+00:00"},
                                                 {"DeleteOnTermination", true},
                                                 {"Status", "attached"},
                                                 {"VolumeId", "vol-0" + seq.hex(16)}}}}}},
        {"EbsOptimized", false},
        {"EnaSupport", true},
        {"Hypervisor", "xen"},
        {"SecurityGroups", securityGroups},
        {"SourceDestCheck", true},
        {"Tags", tags},
        {"VirtualizationType", "hvm"},
        {"CpuOptions", JSONObject{{"CoreCount", 1 + static_cast<std::int64_t>(seq.next() % 8)}, {"ThreadsPerCore", 2}}},
        {"HibernationOptions", JSONObject{{"Configured", false}}},
        {"MetadataOptions", JSONObject{{"State", "applied"}, {"HttpTokens", "optional"}, {"HttpPutResponseHopLimit", 1},
                                       {"HttpEndpoint", "enabled"}}},
        {"EnclaveOptions", JSONObject{{"Enabled", false}}},
        {"UsageOperationUpdateTime", "2026-12-14T05:50:28+00:00"},
        {"CurrentInstanceBootMode", "legacy-bios"},
    };
}

// Built piece by piece so that no large value is made and freed before the
// measurements start.
inline const std::string& documentText() {
    // The static local is built on the first call only. Later calls return the same string without
    // generating it again.
    static const std::string text = [] {
        Sequence seq;
        std::string out;
        // The extra 64 KiB leaves room for the last reservation, which carries the text past the
        // limit, and for the closing brackets.
        out.reserve(10 * 1000 * 1000 + 64 * 1024);
        out += "{\"Reservations\":[";
        int n = 0;
        bool first = true;
        // The size is checked only between reservations, so the text ends a little over 10,000,000
        // bytes. Each pass adds two instances, and `n` keeps counting across reservations (0 and
        // 1, then 2 and 3).
        while (out.size() < 10 * 1000 * 1000) {
            JSONArray instances;
            for (int i = 0; i < 2; ++i) {
                instances.emplace_back(makeInstance(seq, n++));
            }
            // OwnerId is 100000000000 plus 0 to 999, always a 12-digit string.
            const JSONObject reservation{
                {"Groups", JSONArray{}},
                {"Instances", std::move(instances)},
                {"OwnerId", std::to_string(100000000000 + static_cast<std::int64_t>(seq.next() % 1000))},
                {"ReservationId", "r-0" + seq.hex(16)}};
            // A comma goes before every reservation except the first.
            if (!first) {
                out += ',';
            }
            first = false;
            appendJSONText(out, JSONValue(reservation));
        }
        // Closes the Reservations array and the outer object.
        out += "]}";
        return out;
    }();
    return text;
}

} // namespace JSONBenchmarkDocument
