import "./vendor.js"; console.log("app");
