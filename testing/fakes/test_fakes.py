"""The fakes' own behaviour: TLS trusted through the made certificate only, and the knobs."""

import http.client
import ssl
import unittest
import urllib.error
import urllib.request

from client import Fakes


class FakesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fakes = Fakes(["files"]).start()
        (cls.fakes.state / "files" / "a.bin").write_bytes(bytes(range(256)) * 64)

    @classmethod
    def tearDownClass(cls):
        cls.fakes.stop()

    def setUp(self):
        self.fakes.reset()

    def get(self, path):
        return urllib.request.urlopen(self.fakes.base + path, context=self.fakes.ssl_context(),
                                      timeout=30)

    def test_serves_files_over_tls_trusted_only_through_its_certificate(self):
        self.assertTrue(self.fakes.base.startswith("https://127.0.0.1:"))
        with self.get("/files/a.bin") as answer:
            self.assertEqual(answer.read(), bytes(range(256)) * 64)
        with self.assertRaises(urllib.error.URLError) as refused:
            urllib.request.urlopen(self.fakes.base + "/files/a.bin",
                                   context=ssl.create_default_context(), timeout=30)
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)
        with self.assertRaises(urllib.error.HTTPError) as missing:
            self.get("/files/../fakes.py")
        self.assertEqual(missing.exception.code, 404)
        self.assertEqual(self.fakes.requests(), {"/files/a.bin": 1, "/files/../fakes.py": 1})

    def test_knobs_change_the_answer(self):
        self.fakes.knobs("/files/a.bin", status=503, times=1)
        with self.assertRaises(urllib.error.HTTPError) as first:
            self.get("/files/a.bin")
        self.assertEqual(first.exception.code, 503)
        self.fakes.knobs("/files/a.bin", flip_byte=3)
        with self.get("/files/a.bin") as answer:
            body = answer.read()
        self.assertEqual(body[3], 3 ^ 0xFF)
        self.assertEqual(body[4:], (bytes(range(256)) * 64)[4:])
        self.fakes.knobs("/files/a.bin", length_delta=10)
        connection = http.client.HTTPSConnection("127.0.0.1", self.fakes.port, timeout=5,
                                                 context=self.fakes.ssl_context())
        connection.request("GET", "/files/a.bin")
        answer = connection.getresponse()
        self.assertEqual(answer.getheader("Content-Length"), str(256 * 64 + 10))
        with self.assertRaises(http.client.IncompleteRead):
            answer.read()
        connection.close()


if __name__ == "__main__":
    unittest.main()
