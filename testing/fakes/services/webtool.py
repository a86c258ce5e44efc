"""The maker's web tools, each a small page that speaks the web-tool link from its frame.

    GET /tools/<id>/   a page for the tool <id> (lower-case letters, digits and dashes): it
                       says hello to the hub's page (link 1..1), and once welcomed shows the
                       hub's version and the account that the hub hands it, follows "account"
                       messages, sets its tab's title to "<Name> sample" and answers that it
                       has no unsaved work.

The page posts only to its parent and takes messages only from its parent. What it shows, for
tests that look into the frame: [data-testid=webtool-link] "connected" / "refused: <reason>",
[data-testid=webtool-account] "Signed in as <name>" or "Signed out".
"""

import html
import json
import re

from fakes import Response

NAME = re.compile(r"^/tools/([a-z0-9-]{1,40})/$")

PAGE = """<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>{name}</title>
<style>
  html, body {{ margin: 0; height: 100%; font: 14px/1.5 "DejaVu Sans", sans-serif; }}
  body {{ background: #f4f1ea; color: #24211c; display: flex; flex-direction: column; }}
  header {{ display: flex; align-items: center; gap: 12px; padding: 14px 20px;
           background: #fffdf8; border-bottom: 1px solid #ddd6c8; }}
  header h1 {{ margin: 0; font-size: 18px; }}
  header .pill {{ margin-left: auto; padding: 4px 10px; border-radius: 999px; background: #e9e2d3; }}
  main {{ flex: 1; display: grid; grid-template-columns: 220px 1fr; min-height: 0; }}
  aside {{ padding: 16px 20px; border-right: 1px solid #ddd6c8; background: #faf7f0; }}
  aside p {{ margin: 0 0 8px; }}
  .stage {{ display: flex; align-items: center; justify-content: center; padding: 24px; }}
  .card {{ width: min(520px, 90%); aspect-ratio: 4 / 3; border-radius: 12px;
          background: linear-gradient(135deg, #d9a441, #b4532a); box-shadow: 0 8px 24px #0003;
          display: flex; align-items: center; justify-content: center; color: #fff;
          font-size: 28px; font-weight: bold; }}
</style>
</head>
<body>
<header><h1>{name}</h1><span class="pill" data-testid="webtool-link">connecting</span></header>
<main>
  <aside>
    <p data-testid="webtool-account">Signed out</p>
    <p data-testid="webtool-hub"></p>
  </aside>
  <div class="stage"><div class="card">{name} sample</div></div>
</main>
<script>
  const tool = {tool_json};
  const name = {name_json};
  const post = (message) => parent.postMessage(Object.assign({{tessary: 1}}, message), "*");
  const show = (id, text) => {{ document.querySelector(`[data-testid=${{id}}]`).textContent = text; }};
  const account = (a) => show("webtool-account", a.signed_in ? `Signed in as ${{a.name || a.email || a.user_id}}` : "Signed out");
  window.addEventListener("message", (event) => {{
    if (event.source !== parent) return;
    const m = event.data;
    if (!m || m.tessary !== 1) return;
    if (m.type === "welcome") {{
      show("webtool-link", "connected");
      show("webtool-hub", `Tessary ${{m.hub_version}} on ${{m.platform}}`);
      account(m.account);
      post({{type: "title", title: `${{name}} sample`, dirty: false}});
    }} else if (m.type === "refuse") {{
      show("webtool-link", `refused: ${{m.reason}}`);
    }} else if (m.type === "account") {{
      account(m);
    }} else if (m.type === "query_unsaved") {{
      post({{type: "reply", id: m.id, ok: true, result: {{dirty: false, documents: []}}}});
    }}
  }});
  post({{type: "hello", tool, version: "1.0.0", link_min: 1, link_max: 1}});
</script>
</body>
</html>
"""


def register(app):
    def page(request):
        match = NAME.match(request.path)
        if not match:
            return Response.text("not found", 404)
        tool = match.group(1)
        name = tool.replace("-", " ").title()
        text = PAGE.format(name=html.escape(name), tool_json=json.dumps(tool), name_json=json.dumps(name))
        return Response.text(text, content_type="text/html; charset=utf-8")

    app.route("GET", "/tools/", page, prefix=True)
