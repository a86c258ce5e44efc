"""The upload dialog does what it says, in the real hub by the real pointer, as an admin in the
public catalog (so "Publish to the public catalog" starts ticked). "Cancel upload" pressed while
the backend is still making the item sends nothing after: no publish; the job and the notice say
that the file was added to My items and not published, and that is where it is. A double-click on
"Cancel upload" leaves the dialog open with its job. A publish that fails once leaves the form
showing the item as it was made, its fields locked; the retry publishes that item, which the
public catalog and My items show as the form said.

The fakes: the backend's deployment, object storage, the account backend and the switches on
plain http (LibraryCase); the deployment answers the upload's last step a few seconds late, as a
slow backend does, or refuses a publish once.

TESSARY_HUB names the hub's executable, TESSARY_X11_INPUT the X11 client that moves and clicks
the pointer."""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import library_view as view  # noqa: E402
from webdriver import require, wait_for  # noqa: E402

# The scope switch: the public catalog and My items.
SWITCHES = {"library.public-private": True}
# How late the deployment answers the upload's last step.
LATE = {"delay_ms": 6_000, "times": 1}
# The dialog's job (status and text), its submit button's text and whether it offers "Cancel upload".
DIALOG = """
const dialog = document.querySelector('[data-testid=upload-dialog]');
if (!dialog) return null;
const job = dialog.querySelector('[data-testid=upload-job]');
return { job: job ? job.dataset.status : null, told: job?.querySelector('p')?.textContent ?? null,
         submit: dialog.querySelector('[data-testid=upload-submit]').textContent,
         cancel: !!dialog.querySelector('[data-testid=upload-cancel]') };"""
# The upload form's fields: value, whether locked, and what is said beside them.
FIELDS = """
const dialog = document.querySelector('[data-testid=upload-dialog]');
const fields = [dialog.querySelector('[data-testid=upload-kind]'), dialog.querySelector('[data-testid=upload-title]'),
                dialog.querySelector('input[placeholder="retro, outdoors, coffee"]')];
return fields.map((field) => ({ value: field.value, disabled: field.disabled,
  note: document.getElementById(field.getAttribute('aria-describedby'))?.textContent ?? null }));"""
MY_ITEMS = "[data-testid=library-scope] button:nth-child(2)"
PUBLIC = "[data-testid=library-scope] button:nth-child(1)"


@require("TESSARY_HUB", "TESSARY_X11_INPUT")
class UploadDialog(view.LibraryCase):
    SWITCHES = SWITCHES
    SIGN_IN_FOLLOW = True

    def setUp(self):
        super().setUp()
        self.deployment(user={"id": "user-1", "admin": True})

    # ---- helpers ---------------------------------------------------------------------------

    def chosen(self):
        """The hub on the Library tab, signed in by the banner's Sign in, the upload dialog open
        with Harbor.png chosen; answers the session."""
        s, self.pointer = view.signed_in(self)
        self.session = s
        view.choose_upload(self, s, self.pointer)
        self.assertTrue(s.execute("return document.querySelector('[data-testid=upload-publish]').checked;"))
        return s

    def dialog(self):
        return self.session.execute(DIALOG)

    def notices(self):
        return self.session.execute(view.NOTICES)

    def notice(self, start):
        return wait_for(lambda: next((n for n in self.notices() if n.startswith(start)), None), f"the notice {start!r}")

    def titles(self, scope):
        """Chooses a scope ("public" or "private") by the pointer when it is not the chosen one;
        answers the titles of its cards once they are read and shown whole."""
        s = self.session
        css = PUBLIC if scope == "public" else MY_ITEMS
        if s.execute("return document.querySelector(arguments[0]).getAttribute('aria-pressed') !== 'true';", css):
            asked = self.lists(scope)
            self.pointer.click(css)
            wait_for(lambda: self.lists(scope) > asked, f"the {scope} items asked for")
        wait_for(lambda: s.execute("return document.querySelector('[data-testid=library-results]').getAttribute('aria-busy') !== 'true';"),
                 "the results read")
        return [card["title"] for card in wait_for(lambda: view.shown_whole(s), "the cards shown")]

    def lists(self, scope):
        return len([call for call in self.calls("library/items:list") if call["scope"] == scope])

    def sent_late(self):
        """Submits with the upload's last step answered late; answers once that step is at the
        deployment, the dialog still uploading."""
        self.deployment(knobs={"library/uploads:finish": LATE})
        self.pointer.click("[data-testid=upload-submit]")
        wait_for(lambda: self.calls("library/uploads:finish"), "the upload's last step at the deployment")
        self.assertEqual(self.dialog(), {"job": "uploading", "told": None, "submit": "Uploading…", "cancel": True})

    def cancelling(self):
        """The press shows at once: the dialog no longer offers "Cancel upload" and says it is
        cancelling while the deployment is still making the item (it answers seconds later)."""
        shown = {"job": "uploading", "told": None, "submit": "Cancelling…", "cancel": False}
        wait_for(lambda: self.dialog() == shown, "the cancel shown", limit=LATE["delay_ms"] / 2000)
        self.assertFalse(self.notices())

    def nothing_after_the_finish(self):
        """Nothing of the upload was sent after its last step: no publish, no abort, no second
        finish, no change of any item; only reads of the results."""
        calls = self.fakes.records("deployment-calls")
        at = next(index for index, call in enumerate(calls) if call["path"] == "library/uploads:finish")
        later = [(call["kind"], call["path"]) for call in calls[at + 1:]]
        reads = ("library/files:previewUrls", "library/files:fontUrls")
        self.assertEqual([call for call in later if call[0] != "query" and call[1] not in reads], [], later)

    # ---- the tests -------------------------------------------------------------------------

    def test_cancel_while_the_item_is_being_made_publishes_nothing_and_says_where_the_file_is(self):
        s = self.chosen()
        items = self.deployment()["items"]
        self.sent_late()
        self.pointer.click("[data-testid=upload-cancel]")
        self.cancelling()

        self.assertEqual(self.notice("Upload cancelled"), "Upload cancelled\n“Harbor” was added to My items but not published.")
        self.assertEqual(self.dialog(), {"job": "cancelled", "told": "Cancelled. It was added to My items but not published.",
                                         "submit": "Upload", "cancel": False})
        self.assertEqual(self.calls("library/admin:publish"), [])
        self.assertEqual(self.calls("library/uploads:abort"), [])
        self.nothing_after_the_finish()
        self.assertEqual(self.deployment()["items"], items + 1)
        self.assertEqual(len(self.notices()), 1, self.notices())

        # Where it is: among My items, not in the public catalog.
        self.pointer.click("[data-testid=upload-dialog] button[aria-label=Close]")
        wait_for(lambda: not s.execute("return !!document.querySelector('[data-testid=upload-dialog]');"), "the dialog closed")
        wait_for(lambda: "Harbor" in self.titles("private"), "Harbor among My items")
        self.assertNotIn("Harbor", self.titles("public"))

    def test_a_double_click_on_cancel_upload_leaves_the_dialog_open_with_its_job(self):
        s = self.chosen()
        self.pointer.click("[data-testid=upload-publish]")  # to My items only
        self.sent_late()
        self.pointer.click("[data-testid=upload-cancel]", "double-click")
        self.cancelling()

        self.assertEqual(self.notice("Upload cancelled"), "Upload cancelled\n“Harbor” was added to My items.")
        self.assertEqual(self.dialog(), {"job": "cancelled", "told": "Cancelled. It was added to My items.", "submit": "Upload", "cancel": False})
        self.assertIn("Harbor.png", view.text(s, "upload-jobs"))
        self.nothing_after_the_finish()

    def test_a_retry_after_a_failed_publish_publishes_what_the_form_shows(self):
        s = self.chosen()
        tags = s.wait_find("[data-testid=upload-dialog] input[placeholder='retro, outdoors, coffee']")
        s.call("POST", f"/element/{tags}/value", {"text": "Harbour, boats"})
        self.deployment(knobs={"library/admin:publish": {"error": {"code": "forbidden"}, "times": 1}})
        self.pointer.click("[data-testid=upload-submit]")
        wait_for(lambda: (self.dialog() or {}).get("job") == "error", "the failed publish")
        self.assertEqual(self.dialog()["told"], "You cannot do this. It was added to My items but not published.")
        # The form shows the item as it was made, and no longer changes it.
        said = "Already added to My items as shown."
        self.assertEqual(s.execute(FIELDS), [{"value": "print", "disabled": True, "note": said},
                                             {"value": "Harbor", "disabled": True, "note": said},
                                             {"value": "harbour, boats", "disabled": True, "note": said}])
        # A click on the title and typing change nothing.
        self.pointer.click("[data-testid=upload-title]")
        self.pointer.key("x")
        self.assertEqual(s.execute(FIELDS)[1]["value"], "Harbor")

        self.pointer.click("[data-testid=upload-submit]")
        self.assertEqual(self.notice("Added “Harbor”"), "Added “Harbor”\nPublished to the public catalog.")
        self.assertEqual(len(self.calls("library/uploads:begin")), 1)
        published = self.calls("library/admin:publish")
        self.assertEqual(len(published), 2)
        self.assertEqual(published[0], published[1])
        # What the form said, in the public catalog and among My items.
        self.pointer.click("[data-testid=upload-dialog] button[aria-label=Close]")
        wait_for(lambda: "Harbor" in self.titles("public"), "Harbor in the public catalog")
        wait_for(lambda: "Harbor" in self.titles("private"), "Harbor among My items")


if __name__ == "__main__":
    unittest.main()
