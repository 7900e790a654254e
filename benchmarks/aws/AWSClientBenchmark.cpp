// The cost of the client's call form (the tool looked up with "which aws"
// through the login shell, then run through the login-shell runner) over
// starting the same `aws` command directly, against the same moto_server.
#include "aws/AWSClient.h"
#include "support/MotoServer.h"

#include "TarveloLib/SysProcess.h"

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>

using namespace Tarvelo;

namespace {

const AWS::EC2Credential& motoCredential() {
    static const AWS::EC2Credential credential = [] {
        AWS::EC2Credential made;
        made.name = "moto";
        return made;
    }();
    return credential;
}

std::unique_ptr<TestSupport::TestHome> home;

void BM_ClientDescribeVPCs(benchmark::State& state) {
    for (auto _ : state) {
        auto vpcs = AWS::describeVPCs("us-east-1", motoCredential());
        if (!vpcs || vpcs.value.empty())
            state.SkipWithError(("describe-vpcs failed: " + vpcs.errorText()).c_str());
        benchmark::DoNotOptimize(vpcs);
    }
}

void BM_DirectDescribeVPCs(benchmark::State& state) {
    // The environment the login profile gives the tool, set directly.
    TarveloLib::SysProcess::Environment environment{
        {"PATH", TestSupport::MotoServer::toolsFolder() + ":/usr/bin:/bin"},
        {"HOME", home->path()},
        {"LANG", "C.UTF-8"},
        {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"HTTP_PROXY", "http://127.0.0.1:9"},
        {"NO_PROXY", "127.0.0.1"},
        {"AWS_EC2_METADATA_DISABLED", "true"},
    };
    const std::vector<std::string> arguments{"ec2", "describe-vpcs", "--profile", "moto", "--region", "us-east-1"};
    for (auto _ : state) {
        TarveloLib::SysProcess process(TestSupport::MotoServer::toolsFolder() + "/aws", arguments, environment);
        process.stdin()->close();
        std::string output, errors;
        for (std::vector<uint8_t> bytes; !(bytes = process.stdout()->readSomeBytes(65536)).empty();)
            output.append(bytes.begin(), bytes.end());
        for (std::vector<uint8_t> bytes; !(bytes = process.stderr()->readSomeBytes(65536)).empty();)
            errors.append(bytes.begin(), bytes.end());
        if (process.wait(true) != 0 || output.find("\"Vpcs\"") == std::string::npos)
            state.SkipWithError(("aws describe-vpcs failed: " + errors).c_str());
        benchmark::DoNotOptimize(output);
    }
}

BENCHMARK(BM_DirectDescribeVPCs)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ClientDescribeVPCs)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace

int main(int argc, char** argv) {
    std::string network = TestSupport::enterPrivateNetwork();
    if (std::string reason = TestSupport::MotoServer::unavailableReason(); !reason.empty()) {
        std::cout << "AWSClientBenchmark skipped: " << reason << "\n";
        return 0;
    }
    home = std::make_unique<TestSupport::TestHome>();
    TestSupport::MotoServer::shared().prepareHome(*home);
    // moto loads its EC2 backend on the first request; keep that out.
    AWS::describeVPCs("us-east-1", motoCredential());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.reset();
    return 0;
}
