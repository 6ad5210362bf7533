// Fetches one URL the way a run does (connect, request, reply into the data
// folder) and prints the bytes stored and the seconds taken, for comparing
// the response reader's throughput with other clients.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/storage_path.h"
#include "http/connection.h"
#include "http/request.h"
#include "http/response_reader.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL DATA-FOLDER\n", argv[0]);
        return 2;
    }
    tamrix::Settings settings;
    settings.flags = 0;
    settings.dataPath.set(argv[2]);
    tamrix::FetchContext job;
    job.settings = &settings;
    job.url = argv[1];

    const auto started = std::chrono::steady_clock::now();
    const tamrix::UrlParts parts = tamrix::parse_url(argv[1]);
    tamrix::ResponseInfo info;
    if (tamrix::local_file_name(settings.dataPath.copy(), parts, info.localPath) != 0)
        return 1;
    tamrix::UniqueFd connection = tamrix::connect_to_server(job, parts);
    if (!connection.valid())
        return 1;
    job.connection.attach(std::move(connection));
    if (tamrix::send_request(job, parts, "", argv[1]) != 0)
        return 1;
    const int result = tamrix::read_response(job, info);
    job.connection.close();
    const double seconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (result != 0 || info.statusCode != 200)
        return 1;
    std::printf("%lld %.6f\n", static_cast<long long>(info.contentLength), seconds);
    return 0;
}
